#pragma once

#include <string>

#include <juce_audio_basics/juce_audio_basics.h>

// The channel layouts the system knows. The numbers cross process and file boundaries
// (one byte in the plug-in list, integers in stored configurations): never renumber.
// Fixed to int so that any number read from outside is a valid value of the type.
enum AudioChannelSetFormat : int
{
    kFormat_Unknown = 0,
    kFormat_Mono = 1,
    kFormat_Stereo = 2,
    kFormat_LCR = 3,
    kFormat_LRS = 4,
    kFormat_LCRS = 5,
    kFormat_Quad = 6,
    kFormat_5_0 = 7,
    kFormat_5_1 = 8,
    kFormat_6_0 = 9,
    kFormat_6_1 = 10,
    kFormat_7_0_SDDS = 11,
    kFormat_7_1_SDDS = 12,
    kFormat_7_0 = 13,
    kFormat_7_1 = 14,
    kFormat_5_1_2 = 15,
    kFormat_5_1_4 = 16,
    kFormat_7_0_2 = 17,
    kFormat_7_1_2 = 18,
    kFormat_7_0_4 = 19,
    kFormat_7_1_4 = 20,
    kFormat_7_1_6 = 21,
    kFormat_Ambisonics1 = 22,
    kFormat_Ambisonics2 = 23,
    kFormat_Ambisonics3 = 24,
    kFormat_5_0_2 = 25,
    kFormat_5_0_4 = 26,
    kFormat_7_0_6 = 27,
    kFormat_9_0_4 = 28,
    kFormat_9_1_4 = 29,
    kFormat_9_0_6 = 30,
    kFormat_9_1_6 = 31,
    kFormat_Ambisonics4 = 32,
    kFormat_Ambisonics5 = 33,
    kFormat_Ambisonics6 = 34,
    kFormat_Ambisonics7 = 35,
};

constexpr int kFormat_Count = 36;

// The JUCE channel set of a format; the mono set for 0, 1 and every unknown number.
juce::AudioChannelSet createAudioChannelSet(AudioChannelSetFormat format);

// The channel count of a format; 0 for 0 and every number outside 1 to 35.
int numChannels(AudioChannelSetFormat format);

// The Pro Tools name of the channel at a JUCE-order index; the Pro Tools position as
// decimal text when the format names none. The bool is accepted for callers and ignored.
std::string getChannelName(AudioChannelSetFormat format, int channelIndex, bool unused = true);

// The text of a channel's label: its Pro Tools name (an ambisonic channel's number), or empty
// where the format names none (no known layout, an index past its channels): never a number
// that names no channel.
std::string getChannelLabel(AudioChannelSetFormat format, int channelIndex);
