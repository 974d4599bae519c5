#pragma once

#include <string>

#include "bridge/audiodevice/AudioDeviceInfo.h"

// The fields of an audio-device set-up that JUCE's own set-up record
// (juce::AudioDeviceManager::AudioDeviceSetup) lacks. The meter manager keeps this side
// record beside the device manager and updates it with every set-up it applies, so that
// readers get back what was set last.
struct AudioDeviceSetupExtras
{
    std::string networkInterfaceName; // network-audio device types only
    int timeSource = 1;               // network-audio device types only
    std::string deviceTypeName = kPlatformAudioDeviceType;

    friend bool operator==(const AudioDeviceSetupExtras& a, const AudioDeviceSetupExtras& b)
    {
        return a.networkInterfaceName == b.networkInterfaceName && a.timeSource == b.timeSource &&
               a.deviceTypeName == b.deviceTypeName;
    }
    friend bool operator!=(const AudioDeviceSetupExtras& a, const AudioDeviceSetupExtras& b)
    {
        return !(a == b);
    }
};
