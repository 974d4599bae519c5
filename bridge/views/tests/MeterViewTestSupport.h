#pragma once

// Rigs for the views' tests: an in-memory configuration of four systems of mixed formats
// (mono to 7.1.2, one of 64 channels, a group), synthetic drops and window helpers.

#include <string>
#include <vector>

#include "bridge/core/BridgeSettings.h"
#include "bridge/views/DeviceComponent.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "foundation/Ids.h"

namespace view_test
{
inline GroupID groupId(int n)
{
    return GroupID::fromString(ModelRig::hex(0xB0, n));
}

// Systems made as a test needs them: `count` plug-ins of one format each, numbered on from
// the last, named `pluginName` and their number (the name alone for one), every channel fed
// a level of its own.
struct MeteredSystems : ViewRig
{
    int nextPlugin = 1;

    void system(int device, const std::string& name, int count, AudioChannelSetFormat format,
                const std::string& pluginName = "Track")
    {
        for (int i = 0; i < count; ++i)
        {
            const int id = nextPlugin++;
            plugin(device, id, count == 1 ? pluginName : pluginName + " " + std::to_string(i + 1), format);
            const int channels =
                static_cast<int>(config.getPlugin(pluginId(id))->getLevelSource()->getNumChannels());
            for (int c = 0; c < channels; ++c)
            {
                const float level = -30.0f + static_cast<float>((id * 7 + c * 11) % 26);
                config.getPlugin(pluginId(id))
                    ->getLevelSource()
                    ->setLevels(0.02f, c, level, level + 3.0f, MeterTypes::kSamplePeak);
            }
        }
        config.getDevice(deviceId(device))->setName(name);
    }
};

// Systems 1 "Stage" (Kick, Snare mono, Overheads stereo, Bass mono, group "Drums" of Kick and
// Snare), 2 "Post" (Dialog 5.1, Music 7.1.2, FX stereo), 3 "Sphere" (one 64-channel
// plug-in), 4 "Booth" (Centre LCR, Surround quad, Mix stereo). Plug-in ids 1..11.
struct FourSystems : ViewRig
{
    FourSystems()
    {
        plugin(1, 1, "Kick", kFormat_Mono);
        plugin(1, 2, "Snare", kFormat_Mono);
        plugin(1, 3, "Overheads", kFormat_Stereo);
        plugin(1, 4, "Bass", kFormat_Mono);
        plugin(2, 5, "Dialog", kFormat_5_1);
        plugin(2, 6, "Music", kFormat_7_1_2);
        plugin(2, 7, "FX", kFormat_Stereo);
        plugin(3, 8, "Ambisonics", kFormat_Ambisonics7);
        plugin(4, 9, "Centre", kFormat_LCR);
        plugin(4, 10, "Surround", kFormat_Quad);
        plugin(4, 11, "Mix", kFormat_Stereo);
        const char* names[] = {"Stage", "Post", "Sphere", "Booth"};
        for (int d = 1; d <= 4; ++d)
            config.getDevice(deviceId(d))->setName(names[d - 1]);
        auto* stage = config.getDevice(deviceId(1));
        stage->addGroup(groupId(1), "Drums");
        drums()->addPlugin(config.getPlugin(pluginId(1)));
        drums()->addPlugin(config.getPlugin(pluginId(2)));
        juce::ValueTree entry(Ids::group);
        entry.setProperty(Ids::groupID, juce::String(groupId(1).toString()), nullptr);
        config.universalPluginList_.appendChild(entry, nullptr);
    }

    Group* drums() const { return config.getGroup(groupId(1)); }

    // Levels that make every meter show something.
    void feedAll()
    {
        for (int p = 1; p <= 11; ++p)
        {
            auto* pl = config.getPlugin(pluginId(p));
            const int channels = static_cast<int>(pl->getLevelSource()->getNumChannels());
            for (int c = 0; c < channels; ++c)
            {
                const float level = -40.0f + static_cast<float>((c * 7 + p * 5) % 38);
                pl->getLevelSource()->setLevels(0.02f, c, level, level + 3.0f, MeterTypes::kSamplePeak);
            }
        }
    }

    std::vector<std::string> systemOrder() const
    {
        std::vector<std::string> names;
        for (const auto& id : config.getDevices())
            names.push_back(config.getDevice(id)->getName());
        return names;
    }

    // The universe list as plug-in names and group names.
    std::vector<std::string> universeOrder() const
    {
        std::vector<std::string> names;
        for (const auto& child : config.universalPluginList_)
        {
            if (child.hasType(Ids::group))
            {
                const auto* g =
                    config.getGroup(GroupID::fromString(child[Ids::groupID].toString().toStdString()));
                names.push_back(g != nullptr ? g->getName() : "?");
            }
            else
            {
                const auto* p =
                    config.getPlugin(PluginID::fromString(child[Ids::pluginID].toString().toStdString()));
                names.push_back(p != nullptr ? p->getName() : "?");
            }
        }
        return names;
    }

    std::vector<std::string> pluginOrder(int device) const
    {
        std::vector<std::string> names;
        for (const auto& p : config.getDevice(deviceId(device))->getPluginObjects())
            names.push_back(p->getName());
        return names;
    }

    void setting(const char* key, const juce::var& value) { settingsFile.set(key, value); }
};

// The name a strip shows: its plug-in's, or its group's.
inline std::string stripName(const Configuration& config, const MeterComponent& strip)
{
    if (auto* p = dynamic_cast<const MeterWithLabel*>(&strip))
    {
        const auto* plugin = config.getPlugin(p->getPluginID());
        return plugin != nullptr ? plugin->getName() : "?";
    }
    if (auto* g = dynamic_cast<const MeterGroup*>(&strip))
    {
        const auto* group = config.getGroup(g->getGroupID());
        return group != nullptr ? group->getName() : "?";
    }
    return "?";
}

// The names of the strips (and group members) whose name header shows.
inline void collectShownHeaders(const Configuration& config, const MeterComponent& strip,
                                std::vector<std::string>& names)
{
    if (auto* p = dynamic_cast<const MeterWithLabel*>(&strip))
    {
        if (p->getHeader() != nullptr && p->getHeader()->isVisible())
            names.push_back(stripName(config, strip));
    }
    else if (auto* g = dynamic_cast<const MeterGroup*>(&strip))
    {
        if (g->getHeader() != nullptr && g->getHeader()->isVisible())
            names.push_back(stripName(config, strip));
        for (const auto& m : g->getMembers())
            if (m.meter != nullptr)
                collectShownHeaders(config, *m.meter, names);
    }
}

// Where a drop lands relative to a target component's top centre.
enum class Side
{
    left,
    centre,
    right
};

inline juce::Point<int> dropPoint(const juce::Component& target, Side side)
{
    const int cx = target.getX() + target.getWidth() / 2;
    const int dx = side == Side::left ? -3 : side == Side::right ? 3 : 0;
    return {cx + dx, target.getY()};
}

inline juce::DragAndDropTarget::SourceDetails details(const char* description, juce::Component* source,
                                                      juce::Point<int> position)
{
    return juce::DragAndDropTarget::SourceDetails(juce::var(description), source, position);
}
} // namespace view_test
