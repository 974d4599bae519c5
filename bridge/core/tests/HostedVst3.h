#pragma once

// The built VST3 bundle of this build tree, hosted as a DAW would: one stereo instance at
// 48 kHz / 512. Its meter-data server advertises through DNS-SD, so whoever hosts it runs
// inside the private test network (scripts/netns-run.sh).

#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>

namespace hosted_test
{
inline juce::File builtVst3Bundle()
{
#ifdef TESSEL_VST3_BINARY_DIR
    // The target's file lives in <bundle>/Contents/<architecture>/.
    return juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
#else
    return {};
#endif
}

struct HostedInstance
{
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kBlockSize = 512;

    bool load(juce::String& error)
    {
        formats.addDefaultFormats();
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile(types, builtVst3Bundle().getFullPathName());
        if (types.size() != 1)
        {
            error =
                "found " + juce::String(types.size()) + " plug-ins in " + builtVst3Bundle().getFullPathName();
            return false;
        }
        instance = formats.createPluginInstance(*types[0], kSampleRate, kBlockSize, error);
        if (instance == nullptr)
            return false;
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
        instance->prepareToPlay(kSampleRate, kBlockSize);
        return true;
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

    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer{2, kBlockSize};
    juce::MidiBuffer midi;
    double position = 0.0;
};
} // namespace hosted_test
