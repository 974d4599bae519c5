#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/core/Group.h"
#include "bridge/core/Plugin.h"
#include "foundation/UUID.h"

class Configuration;

// One system of the configuration: a plug-in host found on the network or the bridge's
// local audio interface. It owns its plug-ins (linked plug-ins included), kept in the
// order of their nodes under its `device` node, and its groups in creation order. Created
// only by Configuration::addDevice; destroying it destroys its plug-ins and groups and takes
// its node out of the root. Message thread only.
class Device
{
public:
    Device(Configuration& owner, const DeviceID& id, const juce::ValueTree& root, uint64_t ballisticsType);
    ~Device();

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceID& getID() const { return id_; }
    std::string getName() const;
    void setName(const std::string& name);

    // The ids of the plug-ins in order.
    std::vector<PluginID> getPlugins() const;
    const std::vector<std::unique_ptr<Plugin>>& getPluginObjects() const { return plugins_; }
    // The plug-in with this id; null when the system has none. Indexed: meter data looks up
    // every entry of every message here.
    Plugin* findPlugin(const PluginID& id) const;
    // Changes whenever a plug-in is added or removed, and differs between any two systems
    // ever made: what was found with it stays valid while it is the same.
    uint64_t getPluginsVersion() const { return pluginsVersion_; }

    // Takes the plug-in over. Refused (and the plug-in destroyed) for null or an id the
    // system already holds; returns whether it was added.
    bool addPlugin(std::unique_ptr<Plugin> plugin);
    // Destroys the plug-in with this id; returns whether it was there. Before it goes, the
    // plug-in leaves every group and linked plug-in of the configuration, and a linked
    // plug-in left with fewer than two members is removed too. Even when the system does
    // not hold the id, its own linked plug-ins lose a member with that id.
    bool removePlugin(const PluginID& id);

    // Creates the group unless the system has one with this id, adopting a stored `group`
    // node with the id unchanged (its name wins) or appending a new one.
    void addGroup(const GroupID& id, const std::string& name);
    // Destroys the group, which takes its node out; returns whether it was there.
    bool removeGroup(const GroupID& id);
    Group* findGroup(const GroupID& id) const;
    const std::vector<std::unique_ptr<Group>>& getGroups() const { return groups_; }

    // Joins two plug-ins (of any systems) into a new linked plug-in of this system with
    // this id, adopting a stored node that carries the id. Gives the id, or the null id
    // when nothing was made: an id the system already holds, a null plug-in, or a link
    // that would show a plug-in twice in one meter (traced).
    PluginID addLinkedPlugin(const PluginID& id, Plugin* first, Plugin* second);

    // Place a plug-in immediately before or after another of this system, in the list and
    // among the children of the system's node (where groups count as positions too).
    // Nothing changes when either is not in the system or both are the same.
    void movePluginBefore(const PluginID& moved, const PluginID& target);
    void movePluginAfter(const PluginID& moved, const PluginID& target);

    // Traces the system and its plug-ins, one line each.
    void print() const;

    juce::ValueTree& getTree() { return tree_; }
    const juce::ValueTree& getTree() const { return tree_; }

    // The device-type code the system announced (DeviceData codes; 2 for the audio
    // interface); 0 until known.
    uint32_t getKind() const { return kind_; }
    void setKind(uint32_t kind) { kind_ = kind; }
    uint64_t getBallisticsType() const { return ballisticsType_; }
    void setBallisticsType(uint64_t type) { ballisticsType_ = type; }
    // The transport state last announced: 3 playing, 1 stopped.
    uint32_t getTransportState() const { return transportState_; }
    void setTransportState(uint32_t state) { transportState_ = state; }

private:
    void movePlugin(const PluginID& moved, const PluginID& target, bool after);

    Configuration& owner_;
    juce::ValueTree tree_;
    juce::ValueTree parentTree_;
    uint32_t kind_ = 0;
    DeviceID id_;
    uint64_t ballisticsType_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    // The plug-ins of plugins_ by id; ids never change, so only adding and removing touch it.
    std::unordered_map<PluginID, Plugin*> index_;
    uint64_t pluginsVersion_;
    std::vector<std::unique_ptr<Group>> groups_;
    uint32_t transportState_ = 1;

    friend class Configuration;
};
