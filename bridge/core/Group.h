#pragma once

#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"

class Plugin;

// A named set of plug-ins that the views show side by side under one header. It belongs
// to one system and is kept in that system's `device` node as a `group` node with one
// `plugin` reference (holding only `pluginID`) per member, in joining order. The members
// stay ordinary plug-ins, of any system; they are not owned, and a plug-in that goes away
// leaves every group first. Destroying the group takes its node out of the system's node.
// Message thread only.
class Group
{
public:
    // The node is the creator's: a stored node adopted unchanged or a new one it fills.
    Group(const GroupID& id, const juce::ValueTree& node, const juce::ValueTree& deviceTree);
    ~Group();

    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    const GroupID& getID() const { return id_; }
    std::string getName() const;
    void setName(const std::string& name);

    // Adds a member and its reference to the node. False for null or a plug-in whose id
    // is already a member's.
    bool addPlugin(Plugin* plugin);
    // Adds a member whose reference the node already holds (a stored group); a reference
    // is appended only when the node has none with its id. False as addPlugin.
    bool adoptPlugin(Plugin* plugin);
    // Takes the first member with this id out of the member list; the node is untouched.
    bool removeMember(const PluginID& id);
    // Takes this very plug-in out of the member list; the node is untouched.
    bool removeMember(const Plugin* plugin);
    // Takes every reference with this id out of the node.
    void removeReferences(const PluginID& id);
    bool hasMember(const Plugin* plugin) const;
    // Places a member immediately before or after another, in the member list and among the
    // node's references (listeners hear one order change), so the order outlives the view
    // that asked for it. False, with nothing changed, when either is not a member or both
    // are the same.
    bool movePluginBefore(const PluginID& moved, const PluginID& target);
    bool movePluginAfter(const PluginID& moved, const PluginID& target);

    const std::vector<Plugin*>& getPlugins() const { return plugins_; }
    juce::ValueTree& getTree() { return tree_; }
    const juce::ValueTree& getTree() const { return tree_; }

private:
    bool movePlugin(const PluginID& moved, const PluginID& target, bool after);

    juce::ValueTree tree_;
    juce::ValueTree deviceTree_;
    GroupID id_;
    std::vector<Plugin*> plugins_;
};
