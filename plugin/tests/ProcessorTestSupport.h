#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"

namespace plugin_test
{
// A host transport the tests switch between playing and stopped.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }

    bool playing = false;
};

inline DeviceSettings& deviceSettings()
{
    return *MeterDataServer::getInstance()->deviceSettings_;
}

// Puts a device setting back to absent (its default) when the test ends.
class ScopedDeviceSetting
{
public:
    ScopedDeviceSetting(const char* key, const juce::var& value) : key_(key)
    {
        deviceSettings().storeValue(key_, value);
    }
    ~ScopedDeviceSetting() { deviceSettings().getUserSettings().removeValue(key_); }

private:
    juce::String key_;
};

// Prepares an instance the way a host does: layout, rate and block size, then prepareToPlay.
inline void prepare(QVRMeterAudioProcessor& processor, int channels, double sampleRate, int blockSize)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor.setBusesLayout(layout);
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

inline void drain(MeterDataQueue& queue)
{
    while (auto* frame = queue.takePending())
        queue.returnToUnused(frame);
}
} // namespace plugin_test
