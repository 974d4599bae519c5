/*
 * Turns a channel layout number into a JUCE channel set, a channel count, and display names in Pro
 * Tools order. Layouts come from JUCE's own factories or from sets built here out of channel
 * types, and the count is read from the resulting set. Names take another path: the mapper
 * converts a JUCE-order index to a Pro Tools position, which then indexes a constant table of
 * names. The two public name functions share that lookup and differ in what they return when it
 * finds nothing.
 */
#include "metering/AudioChannelSetFormat.h"

#include <map>
#include <vector>

#include "metering/QVRLevelMeterChannelMapper.h"

namespace
{
using CS = juce::AudioChannelSet;

// JUCE numbers its ambisonic channel types in three runs: ACN 0-3, 4-35 and 36-63.
CS::ChannelType ambisonicChannelType(int acn)
{
    // The runs are not contiguous in the enum, so each needs its own base: ACN 3 is ambisonicACN0
    // + 3, ACN 35 is ambisonicACN4 + 31, and ACN 36 starts again at 72, ending with ACN 63 at 99.
    // Adding the ACN to a single base would run into the types of other speakers.
    if (acn < 4)
        return static_cast<CS::ChannelType>(CS::ambisonicACN0 + acn);
    if (acn < 36)
        return static_cast<CS::ChannelType>(CS::ambisonicACN4 + (acn - 4));
    return static_cast<CS::ChannelType>(72 + (acn - 36));
}

// JUCE 7.0.5 builds ambisonic sets only up to order 5 (and silently builds a wrong set
// above it), and lacks some immersive layouts; all of those are built here from their
// channel types.
CS ambisonicSet(int order)
{
    // An order n has (n + 1) squared channels: 4 for order 1, 36 for order 5, 64 for order 7. Only
    // orders 6 and 7 reach the third run of types. An order above 7 would go past ACN 63, the last
    // one the type mapping covers.
    juce::Array<CS::ChannelType> types;
    for (int acn = 0; acn < (order + 1) * (order + 1); ++acn)
        types.add(ambisonicChannelType(acn));
    return CS::channelSetWithChannels(types);
}

// A JUCE set stores which types are present, not the order they were given in, so the order of a
// list passed here does not affect channel indices: those follow the numeric value of the types.
// Each type must appear once, as a repeat would not add a channel.
CS setOf(std::initializer_list<CS::ChannelType> types)
{
    return CS::channelSetWithChannels(juce::Array<CS::ChannelType>(types));
}

// The single height pair uses the top side types, which the name table calls Ltm and Rtm; the
// front and rear top types are for layouts with four heights or more.
CS create5point0point2()
{
    return setOf({CS::left, CS::right, CS::centre, CS::leftSurround, CS::rightSurround, CS::topSideLeft,
                  CS::topSideRight});
}

CS create5point0point4()
{
    return setOf({CS::left, CS::right, CS::centre, CS::leftSurround, CS::rightSurround, CS::topFrontLeft,
                  CS::topFrontRight, CS::topRearLeft, CS::topRearRight});
}

// Seven bed channels plus six heights, 13 in all. From here on the surrounds are split into side
// and rear pairs, where the 5.0 layouts use the plain leftSurround and rightSurround.
CS create7point0point6()
{
    return setOf({CS::left, CS::right, CS::centre, CS::leftSurroundSide, CS::rightSurroundSide,
                  CS::topFrontLeft, CS::topFrontRight, CS::topRearLeft, CS::topRearRight,
                  CS::leftSurroundRear, CS::rightSurroundRear, CS::topSideLeft, CS::topSideRight});
}

CS create9point0point4()
{
    return setOf({CS::left, CS::right, CS::centre, CS::leftSurroundSide, CS::rightSurroundSide,
                  CS::topFrontLeft, CS::topFrontRight, CS::topRearLeft, CS::topRearRight,
                  CS::leftSurroundRear, CS::rightSurroundRear, CS::wideLeft, CS::wideRight});
}

CS create9point1point4()
{
    return setOf({CS::left, CS::right, CS::centre, CS::LFE, CS::leftSurroundSide, CS::rightSurroundSide,
                  CS::topFrontLeft, CS::topFrontRight, CS::topRearLeft, CS::topRearRight,
                  CS::leftSurroundRear, CS::rightSurroundRear, CS::wideLeft, CS::wideRight});
}

// The 9.0.4 set plus the top side pair, 15 channels.
CS create9point0point6()
{
    return setOf({CS::left, CS::right, CS::centre, CS::leftSurroundSide, CS::rightSurroundSide,
                  CS::topFrontLeft, CS::topFrontRight, CS::topRearLeft, CS::topRearRight,
                  CS::leftSurroundRear, CS::rightSurroundRear, CS::wideLeft, CS::wideRight, CS::topSideLeft,
                  CS::topSideRight});
}

using NameTable = std::map<AudioChannelSetFormat, std::vector<std::string>>;

// Names in Pro Tools channel order, position 0 first.
const NameTable& channelInfo()
{
    // Built on the first call and never changed, so pointers into it stay valid. A row must have
    // as many names as the format's set has channels. The LFE comes after the bed and before the
    // heights: position 5 in 5.1.4, 7 in 7.1.4, 9 in 9.1.4, whereas JUCE has it at index 3. LRS
    // and the ambisonic formats have no row.
    static const NameTable table{
        {kFormat_Mono, {"M"}},
        {kFormat_Stereo, {"L", "R"}},
        {kFormat_LCR, {"L", "C", "R"}},
        {kFormat_LCRS, {"L", "C", "R", "S"}},
        {kFormat_Quad, {"L", "R", "Ls", "Rs"}},
        {kFormat_5_0, {"L", "C", "R", "Ls", "Rs"}},
        {kFormat_5_1, {"L", "C", "R", "Ls", "Rs", "LFE"}},
        {kFormat_6_0, {"L", "C", "R", "Ls", "Cs", "Rs"}},
        {kFormat_6_1, {"L", "C", "R", "Ls", "Cs", "Rs", "LFE"}},
        {kFormat_7_0_SDDS, {"L", "Lc", "C", "Rc", "R", "Ls", "Rs"}},
        {kFormat_7_1_SDDS, {"L", "Lc", "C", "Rc", "R", "Ls", "Rs", "LFE"}},
        {kFormat_7_0, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr"}},
        {kFormat_7_1, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "LFE"}},
        {kFormat_5_1_2, {"L", "C", "R", "Ls", "Rs", "LFE", "Ltm", "Rtm"}},
        {kFormat_5_1_4, {"L", "C", "R", "Ls", "Rs", "LFE", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_7_0_2, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "Lts", "Rts"}},
        {kFormat_7_1_2, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Lts", "Rts"}},
        {kFormat_7_0_4, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_7_1_4, {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_7_1_6,
         {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"}},
        {kFormat_5_0_2, {"L", "C", "R", "Ls", "Rs", "Ltm", "Rtm"}},
        {kFormat_5_0_4, {"L", "C", "R", "Ls", "Rs", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_7_0_6,
         {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"}},
        {kFormat_9_0_4, {"L", "C", "R", "Lw", "Rw", "Lss", "Rss", "Lsr", "Rsr", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_9_1_4,
         {"L", "C", "R", "Lw", "Rw", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kFormat_9_0_6,
         {"L", "C", "R", "Lw", "Rw", "Lss", "Rss", "Lsr", "Rsr", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"}},
        {kFormat_9_1_6,
         {"L", "C", "R", "Lw", "Rw", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr",
          "Rtr"}},
    };
    return table;
}
} // namespace

// Mono doubles as the fallback, so a result of one channel does not show that the format was
// known; numChannels checks the range first for that reason.
juce::AudioChannelSet createAudioChannelSet(AudioChannelSetFormat format)
{
    switch (format)
    {
    case kFormat_Stereo:
        return CS::stereo();
    case kFormat_LCR:
        return CS::createLCR();
    case kFormat_LRS:
        return CS::createLRS();
    case kFormat_LCRS:
        return CS::createLCRS();
    case kFormat_Quad:
        return CS::quadraphonic();
    case kFormat_5_0:
        return CS::create5point0();
    case kFormat_5_1:
        return CS::create5point1();
    case kFormat_6_0:
        return CS::create6point0();
    case kFormat_6_1:
        return CS::create6point1();
    case kFormat_7_0_SDDS:
        return CS::create7point0SDDS();
    case kFormat_7_1_SDDS:
        return CS::create7point1SDDS();
    case kFormat_7_0:
        return CS::create7point0();
    case kFormat_7_1:
        return CS::create7point1();
    case kFormat_5_1_2:
        return CS::create5point1point2();
    case kFormat_5_1_4:
        return CS::create5point1point4();
    case kFormat_7_0_2:
        return CS::create7point0point2();
    case kFormat_7_1_2:
        return CS::create7point1point2();
    case kFormat_7_0_4:
        return CS::create7point0point4();
    case kFormat_7_1_4:
        return CS::create7point1point4();
    case kFormat_7_1_6:
        return CS::create7point1point6();
    case kFormat_Ambisonics1:
        return ambisonicSet(1);
    case kFormat_Ambisonics2:
        return ambisonicSet(2);
    case kFormat_Ambisonics3:
        return ambisonicSet(3);
    case kFormat_5_0_2:
        return create5point0point2();
    case kFormat_5_0_4:
        return create5point0point4();
    case kFormat_7_0_6:
        return create7point0point6();
    case kFormat_9_0_4:
        return create9point0point4();
    case kFormat_9_1_4:
        return create9point1point4();
    case kFormat_9_0_6:
        return create9point0point6();
    case kFormat_9_1_6:
        return CS::create9point1point6();
    case kFormat_Ambisonics4:
        return ambisonicSet(4);
    case kFormat_Ambisonics5:
        return ambisonicSet(5);
    case kFormat_Ambisonics6:
        return ambisonicSet(6);
    case kFormat_Ambisonics7:
        return ambisonicSet(7);
    // The default is needed as well as the two named cases, because the enum can hold any int read
    // from outside.
    case kFormat_Unknown:
    case kFormat_Mono:
    default:
        return CS::mono();
    }
}

int numChannels(AudioChannelSetFormat format)
{
    // Without this test an unknown number such as 36 would count as 1 channel, through the mono
    // fallback.
    if (format < kFormat_Mono || format > kFormat_Ambisonics7)
        return 0;
    return createAudioChannelSet(format).size();
}

namespace
{
// The format's name for the channel at a Pro Tools position, or null.
const std::string* nameAt(AudioChannelSetFormat format, int position)
{
    const auto& table = channelInfo();
    const auto entry = table.find(format);
    // The position is checked at both ends before the cast, since a negative one would become a
    // huge index. In 5.1, position 5 gives LFE and position 6 gives null.
    if (entry != table.end() && position >= 0 && position < static_cast<int>(entry->second.size()))
        return &entry->second[static_cast<size_t>(position)];
    return nullptr;
}
} // namespace

std::string getChannelName(AudioChannelSetFormat format, int channelIndex, bool /*unused*/)
{
    // The index is in JUCE order and the table in Pro Tools order, so it has to be mapped before
    // the lookup.
    const int position = QVRLevelMeterChannelMapper(format, channelIndex, true);
    const auto* name = nameAt(format, position);
    return name != nullptr ? *name : std::to_string(position);
}

std::string getChannelLabel(AudioChannelSetFormat format, int channelIndex)
{
    const int position = QVRLevelMeterChannelMapper(format, channelIndex, true);
    if (const auto* name = nameAt(format, position))
        return *name;
    // Ambisonic channels are known by their number.
    const bool ambisonic = (format >= kFormat_Ambisonics1 && format <= kFormat_Ambisonics3) ||
                           (format >= kFormat_Ambisonics4 && format <= kFormat_Ambisonics7);
    // The ambisonic formats lie in two ranges, 22 to 24 and 32 to 35, with speaker layouts between
    // them. They have no table row to limit the position, so the index is checked against the
    // channel count instead: for first order, 3 gets a number and 4 gets an empty label.
    if (ambisonic && channelIndex >= 0 && channelIndex < numChannels(format))
        return std::to_string(position);
    return {};
}
