#pragma once

// The group strip's rig for its unit and GUI tests: a configuration with a "Drums" group of
// Kick and Snare in system 1, Hat beside them and Bass in system 2.

#include <memory>
#include <vector>

#include "bridge/views/MeterGroup.h"
#include "bridge/views/tests/ViewTestSupport.h"

namespace view_test
{
using Source = juce::DragAndDropTarget::SourceDetails;

struct GroupRig : ViewRig
{
    GroupRig()
    {
        kick = plugin(1, 1, "Kick");
        snare = plugin(1, 2, "Snare", kFormat_Mono);
        hat = plugin(1, 3, "Hat");
        bass = plugin(2, 4, "Bass");
        config.getDevice(deviceId(1))->addGroup(groupId, "Drums");
        group = config.getGroup(groupId);
        group->addPlugin(kick);
        group->addPlugin(snare);
    }

    std::unique_ptr<MeterGroup> make(bool universe = false)
    {
        auto strip = std::make_unique<MeterGroup>(nullptr, config, "Drums", groupId, scaler,
                                                  universe ? DeviceID() : deviceId(1), universe);
        strip->setBounds(0, 0, 400, 360);
        return strip;
    }

    // A plug-in strip standing alone, as a view holds one.
    std::unique_ptr<MeterWithLabel> loose(int device, Plugin* p)
    {
        return std::make_unique<MeterWithLabel>(nullptr, config, juce::String(p->getName()), deviceId(device),
                                                p->getID(), scaler);
    }

    static std::vector<PluginID> shown(const MeterGroup& strip)
    {
        std::vector<PluginID> ids;
        for (const auto& m : strip.getMembers())
            ids.push_back(m.meter->getPluginID());
        return ids;
    }

    std::vector<PluginID> modelOrder() const
    {
        std::vector<PluginID> ids;
        for (auto* p : group->getPlugins())
            ids.push_back(p->getID());
        return ids;
    }

    GroupID groupId = GroupID::fromString("6000000000000000000000000000000A");
    Plugin* kick;
    Plugin* snare;
    Plugin* hat;
    Plugin* bass;
    Group* group;
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace view_test
