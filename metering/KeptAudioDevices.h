#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

// A device manager whose JACK devices are never deleted while libjack may still call into them.
//
// JUCE's JACK device hands libjack a pointer to itself for its callbacks. When its server goes
// away, libjack's thread calls the device's shutdown notice, and it may do so after the device
// was closed and deleted (a device dropped unannounced, closed while that notice is on its
// way): it then runs on freed memory. A device that was not closed by its own program on a
// running server is therefore kept (closed, so that its callbacks do nothing) for as long as
// the process runs, not deleted. That costs one small object per server loss seen.
class KeptDeviceManager : public juce::AudioDeviceManager
{
public:
    // Marks the device as lost (its server went without telling it, or may have): it is then
    // kept, not deleted, once the manager lets it go. Does nothing to other devices.
    static void markLost(juce::AudioIODevice* device);
    // The devices kept so far (for tests).
    static int keptCount();

    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};
