#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"

// Names the inputs a device set-up opens: the first `count` of the device, or the most the
// bridge meters when `count` is not positive.
//
// JUCE's "default input channels" are the count last handed to
// juce::AudioDeviceManager::initialise, which the application calls only when it restores a
// stored set-up at start-up. Before that (a first start, a start without a device) the
// count is 0, and a device opened with its default inputs has none: JUCE then creates the
// device (with JACK a client and its ports) but never opens or starts it, and reports no
// error. So the bridge's set-ups never ask for the default inputs.
inline void useBridgeInputs(juce::AudioDeviceManager::AudioDeviceSetup& setup, int count = 0)
{
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange(0, count > 0 ? count : AudioDeviceInfo::kMaxChannels, true);
}
