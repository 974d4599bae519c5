#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/core/AudioDeviceMeterFeed.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/PropertiesFileSettings.h"
#include "metering/LevelMeterSource.h"
#include "testing/TestSupport.h"

namespace model_test
{
// The bridge's settings in a real properties file in a temporary folder.
struct SettingsFile
{
    static juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Gantry";
        o.filenameSuffix = "settings";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = 3000;
        return o;
    }

    // Changes a setting and delivers the file's change message at once, as the message
    // loop would.
    void set(const juce::String& key, const juce::var& value)
    {
        file.setValue(key, value);
        file.dispatchPendingMessages();
    }

    testing_support::TempDirectory dir;
    juce::PropertiesFile file{dir.file("Gantry.settings"), options()};
    PropertiesFileSettings settings{file};
};

// Records what the model does to the audio callback's list. At every removal it checks
// that no source still listed has been deleted (the audio thread would meet it), and it
// touches the removed source so that AddressSanitizer sees one deleted too early.
class RecordingMeterFeed : public AudioDeviceMeterFeed
{
public:
    struct Entry
    {
        LevelMeterSource* source;
        juce::WeakReference<LevelMeterSource> alive;
    };

    void addLevelMeterSource(LevelMeterSource* source) override
    {
        listed.push_back({source, source});
        everListed.emplace_back(source);
    }

    void removeLevelMeterSource(LevelMeterSource* source) override
    {
        for (const auto& entry : listed)
            if (entry.alive.get() == nullptr)
                ++deletedWhileListed;
        auto it = std::find_if(listed.begin(), listed.end(),
                               [source](const Entry& e) { return e.source == source; });
        if (it == listed.end())
            return; // not listed: nothing to do, as the real list
        touched += source->getNumChannels();
        listed.erase(it);
        ++removals;
    }

    std::vector<Entry> listed;
    std::vector<juce::WeakReference<LevelMeterSource>> everListed;
    int removals = 0;
    int deletedWhileListed = 0;
    unsigned int touched = 0;
};

// A configuration over a settings file, with helpers that name systems and plug-ins.
struct ModelRig
{
    explicit ModelRig(AudioDeviceMeterFeed* feed = nullptr) : config(feed, ".qvrcfg", settingsFile.settings)
    {
    }

    static DeviceID deviceId(int n) { return DeviceID::fromString(hex(0xD0, n)); }
    static PluginID pluginId(int n) { return PluginID::fromString(hex(0xA0, n)); }

    Plugin* addPlugin(int device, int plugin, const std::string& name)
    {
        config.addPlugin(deviceId(device), pluginId(plugin), name);
        return config.getPlugin(pluginId(plugin));
    }

    static std::string hex(int prefix, int n)
    {
        return juce::String::toHexString(prefix).toUpperCase().toStdString() +
               juce::String::toHexString(n).paddedLeft('0', 30).toUpperCase().toStdString();
    }

    SettingsFile settingsFile;
    Configuration config;
};
} // namespace model_test
