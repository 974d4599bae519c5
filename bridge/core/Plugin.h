#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "bridge/core/CustomLevelMeterSource.h"
#include "foundation/UUID.h"
#include "metering/AudioChannelSetFormat.h"

class AudioDeviceMeterFeed;
class BridgeSettings;

// One metered plug-in instance of a system: its node in the configuration tree (a `plugin`
// node, or a `pluginGroup` node for a linked plug-in) and the received-level source that
// its meter polls. The node and the object belong together: destroying the plug-in takes
// its node out of the system's node. The hold times of the source follow the settings
// "PeakHold" and "ClipIndicator". Message thread only.
class Plugin : private juce::ChangeListener
{
public:
    // The node is not made here: the creator either adopts a stored node (setTree) or
    // builds a new one. The plug-in listens to the settings until it is destroyed.
    Plugin(const PluginID& id, const juce::ValueTree& deviceTree, uint64_t ballisticsType,
           std::unique_ptr<CustomLevelMeterSource> levelSource, BridgeSettings& settings,
           AudioDeviceMeterFeed* meterFeed);
    ~Plugin() override;

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const PluginID& getID() const { return id_; }
    std::string getName() const;
    virtual void setName(const std::string& name);
    // The Pro Tools name of a channel of this plug-in's format, for its label; empty where the
    // format names none.
    virtual juce::String getChannelName(int channel) const;
    // The node's `pluginChannelFormat`.
    virtual AudioChannelSetFormat getAudioChannelSetFormat() const;
    virtual bool isLinkedPlugin() const { return false; }

    // Gives the level source the format's channel count, then stores the format in the node.
    void setAudioChannelSetFormat(AudioChannelSetFormat format);
    // Replaces the stops of the node's `meterColor` child (made when missing) with those of
    // the given tree and tells the node's listeners through a `meterColor` property change.
    void setColor(const juce::ValueTree& colour);
    // A new plug-in node's properties in their order (id, name, then the shown and state
    // flags at their defaults, mono format), set one by one on a node already in its tree.
    static void setNewNodeProperties(juce::ValueTree& node, const PluginID& id, const std::string& name);

    CustomLevelMeterSource* getLevelSource() const { return levelSource_.get(); }
    juce::ValueTree& getTree() { return tree_; }
    const juce::ValueTree& getTree() const { return tree_; }
    const juce::ValueTree& getDeviceTree() const { return deviceTree_; }
    // The meter type the plug-in was created with; the settings change only its source's.
    uint64_t getBallisticsType() const { return ballisticsType_; }

    // Used by its creator: adopts a stored node unchanged.
    void setTree(const juce::ValueTree& node) { tree_ = node; }
    // Used by its creator for a new node: the colour child it starts with.
    juce::ValueTree& getMeterColor() { return meterColor_; }

    // Copies the default gradient (definition 0) into a colour tree; empty without one.
    static void copyDefaultGradient(juce::ValueTree& colour);

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    juce::ValueTree meterColor_;
    juce::ValueTree tree_;
    juce::ValueTree deviceTree_;
    PluginID id_;
    uint64_t ballisticsType_;
    std::unique_ptr<CustomLevelMeterSource> levelSource_;
    BridgeSettings& settings_;
    AudioDeviceMeterFeed* meterFeed_;
};
