#pragma once

#include <string>
#include <vector>

#include "bridge/audiodevice/AudioDeviceMeterInfo.h"
#include "foundation/UUID.h"

// The device-type name that a set-up made on this platform carries: the audio-device type
// the bridge meters here. A file written on another platform keeps its own name (and its
// meters); applying it keeps the device manager's current type.
#if JUCE_MAC
inline constexpr const char* kPlatformAudioDeviceType = "CoreAudio";
#else
inline constexpr const char* kPlatformAudioDeviceType = "JACK";
#endif

// The set-up of the audio-device system: which device the bridge opens and the meters it
// shows for it, in display order. Texts are UTF-8. Message thread, or the thread that owns
// the copy (the settings-file reader and writer run on any thread).
struct AudioDeviceInfo
{
    // At most this many device inputs are metered.
    static constexpr int kMaxChannels = 8;

    DeviceID deviceID;
    std::string displayName;
    std::string audioDeviceType = kPlatformAudioDeviceType;
    std::string audioDeviceName;
    int sampleRate = 48000;
    int bufferSize = 1024;
    int numberOfChannels = 0;
    std::string eNetName;    // network interface of network-audio device types
    int danteTimeSource = 1; // time source of network-audio device types, 1 or 2
    std::vector<AudioDeviceMeterInfo> meters;

    // A copy whose meters have colour trees of their own: a working copy that an editor
    // changes without touching the set-up it came from.
    AudioDeviceInfo withOwnColours() const;
};

// Set-ups differ in any scalar field, the meter count, or a meter's id, name, format or
// mapping at one position; meter colours are not compared.
bool operator==(const AudioDeviceInfo& a, const AudioDeviceInfo& b);
bool operator!=(const AudioDeviceInfo& a, const AudioDeviceInfo& b);

// Whether the set-up opens no input device and shows no meter: it meters nothing, whatever
// its id, rate and size (an untouched set-up window makes up an id for the device it opened).
bool metersNothing(const AudioDeviceInfo& info);

// The name the audio interface's system is shown and remembered by: the display name, or the
// device's name while the display name is empty (or only blanks).
std::string shownName(const AudioDeviceInfo& info);
