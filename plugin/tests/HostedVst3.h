#pragma once

// Hosting the VST3 bundle built in this tree the way a DAW does: scan the bundle, create
// instances on named tracks and prepare them.

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/QVRBonjourBrowser.h"
#include "plugin/DeviceSettings.h"
#include "testing/TestSupport.h"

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
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = trackName;
            instance->updateTrackProperties(properties);
        }
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
        instance->prepareToPlay(sampleRate, blockSize);
        return instance;
    }

private:
    juce::AudioPluginFormatManager manager_;
    juce::OwnedArray<juce::PluginDescription> descriptions_;
};

// The identity the hosted plug-in system advertises. Its server reads the settings file this
// process's own server writes, once per process (at the first scan): the id stored there
// by an earlier test of this process, else a fresh one stored now, before the scan.
inline DeviceID hostedSystemID(DeviceSettings& settings)
{
    settings.getUserSettings().reload();
    const auto stored = settings.getUserSettings().getValue(DeviceSettings::sDeviceIDKey);
    if (stored.isNotEmpty())
        return DeviceID::fromString(stored.toStdString());
    const auto fresh = DeviceID::createRandom();
    settings.storeValue(DeviceSettings::sDeviceIDKey, juce::String(fresh.toString()));
    return fresh;
}

// Waits until the system has left the network, so that the next test of this process
// does not find its last advertisement when it registers again under the same id.
inline bool waitUntilWithdrawn(const DeviceID& id, std::chrono::milliseconds timeout)
{
    QVRBonjourBrowser browser;
    if (!browser.browse("_TesselMeter._tcp", 0))
        return false;
    return testing_support::pumpUntil([&] { return browser.getAvailableDevices().count(id) == 0; }, timeout);
}

// The IPv4 port the hosted plug-in system with this id advertises, found by a browse of the
// plug-in service that is already running; 0 when it does not show within the timeout.
inline uint16_t advertisedPort(QVRBonjourBrowser& browser, const DeviceID& id,
                               std::chrono::milliseconds timeout, std::string& seen)
{
    uint16_t port = 0;
    testing_support::pumpUntil(
        [&]
        {
            const auto devices = browser.getAvailableDevices();
            const auto found = devices.find(id);
            if (found != devices.end())
                for (const auto& [address, endpointPort] : found->second.endpoints)
                    if (address.find(':') == std::string::npos)
                        port = endpointPort;
            return port != 0;
        },
        timeout);
    seen.clear();
    for (const auto& [other, device] : browser.getAvailableDevices())
        seen += other.toString() + " " + device.name + "; ";
    return port;
}
} // namespace host_test
