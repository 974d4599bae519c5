#pragma once

// Hosting the VST3 bundle built in this tree the way a DAW does: scan the bundle, create
// instances on named tracks and prepare them. Shared by the plug-in's system tests and the
// track host program (testing/host). Message thread only.

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace host_test
{
// The bundle of this build tree's VST3 target, or a file that does not exist.
inline juce::File builtVst3Bundle()
{
#ifdef TESSEL_VST3_BINARY_DIR
    // The target's file lives in <bundle>/Contents/<architecture>/.
    return juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
#else
    return {};
#endif
}

class Vst3Host
{
public:
    // Scans the bundle; false (with the reason) when it holds no single plug-in.
    bool scan(const juce::File& bundle, juce::String& error)
    {
        manager_.addDefaultFormats();
        juce::AudioPluginFormat* format = nullptr;
        for (auto* candidate : manager_.getFormats())
            if (candidate->getName() == "VST3")
                format = candidate;
        if (format == nullptr)
        {
            error = "no VST3 hosting in this JUCE";
            return false;
        }
        format->findAllTypesForFile(descriptions_, bundle.getFullPathName());
        if (descriptions_.size() != 1)
        {
            error =
                "found " + juce::String(descriptions_.size()) + " plug-ins in " + bundle.getFullPathName();
            return false;
        }
        return true;
    }

    // A prepared stereo instance; the track name is what the host tells it, when given.
    std::unique_ptr<juce::AudioPluginInstance> load(juce::String& error, const juce::String& trackName = {},
                                                    double sampleRate = 48000.0, int blockSize = 512)
    {
        auto instance = manager_.createPluginInstance(*descriptions_[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            return nullptr;
        if (trackName.isNotEmpty())
            tellTrackName(*instance, trackName);
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
        instance->prepareToPlay(sampleRate, blockSize);
        return instance;
    }

    // What a DAW does when a track is named, renamed or coloured: the track-info interface
    // (a transparent colour is none).
    static void tellTrackName(juce::AudioPluginInstance& instance, const juce::String& trackName,
                              juce::Colour trackColour = {})
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = trackName;
        properties.colour = trackColour;
        instance.updateTrackProperties(properties);
    }

private:
    juce::AudioPluginFormatManager manager_;
    juce::OwnedArray<juce::PluginDescription> descriptions_;
};
} // namespace host_test
