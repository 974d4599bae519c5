#pragma once

#include <string>
#include <vector>

#include "bridge/core/AudioDeviceSettingsFile.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/Ids.h"

namespace document_test
{
// A stored audio-device settings file in memory: what the save hands over is recorded and
// applied as the audio-device library would apply it.
class RecordingSettingsFile : public AudioDeviceSettingsFile
{
public:
    struct Meter
    {
        PluginID id;
        std::string name;
        juce::ValueTree colour;
        int format; // stands for what the save must keep as stored
    };

    juce::Result update(const juce::File& file, const Plan& plan) override
    {
        files.push_back(file.getFullPathName());
        if (!readable)
            return juce::Result::fail("unreadable");
        std::vector<PluginID> ids;
        for (const auto& meter : meters)
            ids.push_back(meter.id);
        std::vector<Meter> updated;
        for (const auto& update : plan(ids))
        {
            Meter meter = meters.at(static_cast<size_t>(update.storedIndex));
            meter.name = update.name;
            meter.colour = update.meterColor;
            updated.push_back(meter);
        }
        meters = updated;
        return juce::Result::ok();
    }

    std::vector<Meter> meters;
    std::vector<juce::String> files;
    bool readable = true;
};

class FeedWithSettingsFile : public model_test::RecordingMeterFeed
{
public:
    AudioDeviceSettingsFile* getAudioDeviceSettingsFile() override { return &settingsFile; }
    RecordingSettingsFile settingsFile;
};

inline juce::ValueTree colourTree(const juce::String& argb)
{
    juce::ValueTree colour(Ids::meterColor);
    juce::ValueTree stop(Ids::ColorSegment);
    stop.setProperty(Ids::x, 0.5, nullptr);
    stop.setProperty(Ids::color, argb, nullptr);
    colour.appendChild(stop, nullptr);
    return colour;
}

inline std::string xmlOf(const juce::ValueTree& tree)
{
    return tree.createXml()->toString(juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// A configuration of either kind over its own settings file.
template <typename Kind> struct DocumentRig
{
    explicit DocumentRig(AudioDeviceMeterFeed* feed = nullptr, const char* extension = ".qvrcfg")
        : config(feed, extension, settingsFile.settings)
    {
    }

    static DeviceID deviceId(int n) { return model_test::ModelRig::deviceId(n); }
    static PluginID pluginId(int n) { return model_test::ModelRig::pluginId(n); }

    Plugin* addPlugin(int device, int plugin, const std::string& name)
    {
        config.addPlugin(deviceId(device), pluginId(plugin), name);
        return config.getPlugin(pluginId(plugin));
    }

    juce::Result saveTo(const juce::File& file)
    {
        config.setDocumentUrl(juce::URL(file));
        return config.saveDocument(juce::URL(file));
    }

    juce::StringArray recentFiles() const
    {
        juce::StringArray list;
        list.addTokens(settingsFile.settings.getValue("recentFiles", {}), "\n", {});
        list.removeEmptyStrings();
        return list;
    }

    model_test::SettingsFile settingsFile;
    Kind config;
};

// Two systems with plug-ins, a linked plug-in of two members and a group; every meter has
// a colour of its own and the root a name and window size.
template <typename Kind> void fillShow(DocumentRig<Kind>& rig)
{
    auto& config = rig.config;
    config.configurationName_ = "Show & \"Tell\"";
    config.windowWidth_ = 800;
    config.addDevice(rig.deviceId(1), "Stage");
    config.addDevice(rig.deviceId(2), "FOH");
    rig.addPlugin(1, 1, "Kick")->setColor(colourTree("ff112233"));
    rig.addPlugin(1, 2, "Snare")->setColor(colourTree("ff445566"));
    rig.addPlugin(2, 3, "Vox")->setColor(colourTree("ff778899"));
    // A fixed id, so the file's bytes are known.
    const auto linked = config.getDevice(rig.deviceId(1))
                            ->addLinkedPlugin(rig.pluginId(9), config.getPlugin(rig.pluginId(1)),
                                              config.getPlugin(rig.pluginId(2)));
    config.getPlugin(linked)->setColor(colourTree("ffaabbcc"));
    const auto group = GroupID::fromString(model_test::ModelRig::hex(0xC0, 1));
    config.getDevice(rig.deviceId(2))->addGroup(group, "Voices");
    config.getGroup(group)->addPlugin(config.getPlugin(rig.pluginId(3)));
}
} // namespace document_test
