#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/core/Plugin.h"
#include "foundation/UUID.h"

class Configuration;

// One system of the configuration: a plug-in host found on the network or the bridge's
// local audio interface. It owns its plug-ins (linked plug-ins included), kept in the
// order of their nodes under its `device` node. Created only by Configuration::addDevice;
// destroying it destroys its plug-ins and takes its node out of the root.
// Message thread only.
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
    // The plug-in with this id; null when the system has none.
    Plugin* findPlugin(const PluginID& id) const;

    // Takes the plug-in over. Refused (and the plug-in destroyed) for null or an id the
    // system already holds; returns whether it was added.
    bool addPlugin(std::unique_ptr<Plugin> plugin);
    // Destroys the plug-in with this id; returns whether it was there.
    bool removePlugin(const PluginID& id);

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
    Configuration& owner_;
    juce::ValueTree tree_;
    juce::ValueTree parentTree_;
    uint32_t kind_ = 0;
    DeviceID id_;
    uint64_t ballisticsType_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    uint32_t transportState_ = 1;

    friend class Configuration;
};
