#pragma once

// One stereo instance of the built VST3 (testing/Vst3Host.h) at 48 kHz / 512, fed by hand.
// Its meter-data server advertises through DNS-SD, so whoever hosts it runs inside the
// private test network (scripts/netns-run.sh).

#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>

#include "testing/Vst3Host.h"

namespace hosted_test
{
struct HostedInstance
{
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kBlockSize = 512;

    bool load(juce::String& error)
    {
        if (!host.scan(host_test::builtVst3Bundle(), error))
            return false;
        instance = host.load(error, {}, kSampleRate, kBlockSize);
        return instance != nullptr;
    }

    // One block of a 1 kHz sine of the amplitude on both channels.
    void feed(float amplitude)
    {
        for (int i = 0; i < kBlockSize; ++i, ++position)
        {
            const auto value =
                amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * position / kSampleRate));
            buffer.setSample(0, i, value);
            buffer.setSample(1, i, value);
        }
        instance->processBlock(buffer, midi);
    }

    // One block holding the value in every sample of both channels: its peak is exact.
    void feedConstant(float value)
    {
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), value, kBlockSize);
        instance->processBlock(buffer, midi);
    }

    void unload()
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    ~HostedInstance() { unload(); }

    host_test::Vst3Host host;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer{2, kBlockSize};
    juce::MidiBuffer midi;
    double position = 0.0;
};
} // namespace hosted_test
