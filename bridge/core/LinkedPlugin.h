#pragma once

#include <set>
#include <string>

#include "bridge/core/CustomLevelMeterSourceGroup.h"
#include "bridge/core/Plugin.h"

// Two or more plug-ins shown as one meter. It is a plug-in of its system in its own right
// (own id, name, colour and a `pluginGroup` node holding one `plugin` reference per member
// and its `meterColor`), and its level source is a CustomLevelMeterSourceGroup that reads
// the members' levels, so the meter shows their channels interleaved. The members stay
// ordinary plug-ins of their systems (any systems); they are not owned. Whoever removes a
// member takes it out of the linked plug-in first, and a linked plug-in left with fewer
// than two members is removed. Message thread only.
class LinkedPlugin : public Plugin
{
public:
    LinkedPlugin(const PluginID& id, const juce::ValueTree& deviceTree,
                 std::unique_ptr<CustomLevelMeterSourceGroup> levelSource, BridgeSettings& settings,
                 AudioDeviceMeterFeed* meterFeed);

    // A name that is not empty is kept as given; an empty one returns to the name made
    // from the members'.
    void setName(const std::string& name) override;
    // The name of channel c / n of the linked format (n members), since channel c shows
    // channel c / n of a member.
    juce::String getChannelName(int channel) const override;
    // The first member's format (the group source's); unknown without members.
    AudioChannelSetFormat getAudioChannelSetFormat() const override;
    bool isLinkedPlugin() const override { return true; }

    // Fills an empty name with the members' names joined by "/"; a name is never replaced.
    void updateName();

    CustomLevelMeterSourceGroup* getGroupSource() const;

    // Takes a member out of the meter and its first reference out of the node, then fills
    // an empty name again; returns whether it was a member. By pointer: this very plug-in;
    // by id: the first member with that id.
    bool loseMember(const Plugin* member);
    bool loseMember(const PluginID& id);

    // Every plug-in whose levels `plugin` shows: itself and, for a linked plug-in, its
    // members and theirs.
    static void collectShown(const Plugin* plugin, std::set<const Plugin*>& shown);
    // True when linking `a` with `b` would show some plug-in twice in one meter (a plug-in
    // linked with itself, directly or through another linked plug-in).
    static bool wouldShowTwice(const Plugin* a, const Plugin* b);

private:
    // The member's first reference leaves the node; an empty name is filled again.
    void afterMemberLeft(const PluginID& id);
};
