#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "bridge/core/Device.h"
#include "bridge/core/Group.h"
#include "bridge/core/Plugin.h"
#include "display/TickMarkData.h"
#include "foundation/UUID.h"

class AudioDeviceMeterFeed;
class BridgeSettings;

// The bridge's open configuration: the configuration tree (root `configuration` with its
// `meterScaling`, `universalPluginList` and one `device` node per system) and, beside it,
// one Device object per system, one Plugin object per metered plug-in instance with the
// level source its meter polls, and the systems' groups and linked plug-ins. Creating an object adopts a
// stored node with its identifier or adds a new one; destroying it takes the node out.
//
// Every change happens on the message thread. The lookups of the system list take the
// configuration's lock; the audio-device system's level sources, which the audio callback
// feeds, are taken out of its list before any of them is deleted.
class Configuration : public juce::ChangeBroadcaster,
                      private juce::ValueTree::Listener,
                      private juce::ChangeListener
{
public:
    // The meter feed may be null (no audio device). The extension is the document kind's
    // (".qvrcfg" or ".qvrtmp"). The settings must outlive the configuration.
    Configuration(AudioDeviceMeterFeed* audioDeviceMeterFeed, const char* fileExtension,
                  BridgeSettings& settings);
    ~Configuration() override;

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Marks the document changed: sends the configuration's change message.
    virtual void changed();

    // Appends a system, adopting a stored `device` node with its id unchanged. An id already
    // in the configuration is traced and refused.
    void addDevice(const DeviceID& id, const std::string& name);
    // Removes the system with its plug-ins and node and sends one change message.
    void removeDevice(const DeviceID& id);
    Device* getDevice(const DeviceID& id) const;
    // The ids of all systems in order, copied under the lock.
    std::vector<DeviceID> getDevices() const;

    // Adds a plug-in to a system unless the system already holds its id, adopting a stored
    // node or appending a new one; in any case the universe order lists the id.
    void addPlugin(const DeviceID& deviceId, const PluginID& pluginId, const std::string& name);
    // The first plug-in with this id, systems and plug-ins taken in order, under the lock.
    Plugin* getPlugin(const PluginID& id) const;

    // Groups: the first group with this id, systems and their groups in order, under the
    // lock; and all group ids in that order.
    Group* getGroup(const GroupID& id) const;
    std::vector<GroupID> getGroups() const;
    // Takes the plug-in out of the group's members and every reference to it out of the
    // group's node. False when the group or the plug-in does not exist.
    bool removePluginFromGroup(const PluginID& pluginId, const GroupID& groupId);
    // Every group named exactly `name` (every group for an empty name) takes in every plug-in
    // of every system whose name begins with the group's name (every plug-in for a group
    // with an empty name). Nothing is removed.
    void groupByName(std::string name);

    // Joins two plug-ins into a new linked plug-in of the system, with a new random id that
    // enters the universe list at its end. Gives the new id, or the null id.
    PluginID addLinkedPlugin(const DeviceID& deviceId, Plugin* first, Plugin* second);
    // Adds a plug-in (of any system) to a linked plug-in of the system. A plug-in that
    // would be shown twice in the linked meter is refused (traced).
    void addPluginToLinkedPlugin(const DeviceID& deviceId, Plugin* linked, Plugin* plugin);

    // The universe view's order: a plug-in's entry, or a group's, placed immediately before
    // or after a plug-in's entry. The systems' lists and nodes are not touched.
    void movePluginBefore(Plugin* moved, Plugin* target);
    void movePluginAfter(Plugin* moved, Plugin* target);
    void moveGroupBeforePlugin(const GroupID& group, const PluginID& target);
    void moveGroupAfterPlugin(const GroupID& group, const PluginID& target);
    // Takes the plug-in's entry out of the universe list; group entries never leave here.
    void removeFromUniveralPluginList(const PluginID& id);
    // The systems' order, in the list and among the root's children (where the other
    // children keep their places relative to each other).
    void moveDeviceBefore(const DeviceID& moved, const DeviceID& target);
    void moveDeviceAfter(const DeviceID& moved, const DeviceID& target);

    void getMeterScaling(std::vector<TickMarkData>& marks) const;
    void setMeterScaling(const std::vector<TickMarkData>& marks);

    uint64_t getBallisticsType() const { return ballisticsType_; }
    const juce::String& getFileExtension() const { return fileExtension_; }
    BridgeSettings& getSettings() const { return settings_; }
    AudioDeviceMeterFeed* getAudioDeviceMeterFeed() const { return audioDeviceMeterFeed_; }

    // The root and its children, read and changed by the client manager, views and shell.
    juce::ValueTree tree_;
    juce::ValueTree meterScaling_;
    // Bound to the root's properties of the same names, without defaults.
    juce::ValueTreePropertyWithDefault configurationName_;
    juce::ValueTreePropertyWithDefault configurationUID_;
    juce::ValueTreePropertyWithDefault windowWidth_;
    juce::ValueTreePropertyWithDefault windowHeight_;
    juce::ValueTreePropertyWithDefault windowPositionX_;
    juce::ValueTreePropertyWithDefault windowPositionY_;
    juce::ValueTreePropertyWithDefault includeAudioDeviceInTemplate_;
    juce::ValueTreePropertyWithDefault markIncrements_;
    // The universe view's order: `plugin` entries (pluginID) and `group` entries (groupID).
    juce::ValueTree universalPluginList_;

    // The systems, in the order of the system view.
    std::vector<std::unique_ptr<Device>> devices_;
    // Set while a caller replaces plug-ins or a system in bulk; tree listeners skip their
    // reactions while it is set.
    bool updatingPlugins_ = false;

private:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override;
    // A change of the settings: the meter type reaches every system and level source.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // The root's `universalPluginList` child, made when missing.
    juce::ValueTree& universeList();
    // Takes a plug-in that is about to go out of every group and linked plug-in of every
    // system (and of `dying`, a system on its way out of the list), and removes the linked
    // plug-ins left with fewer than two members.
    void detachPlugin(const Plugin& plugin, Device& dying);
    void moveUniverseEntry(int from, int target, bool after);
    void moveDevice(const DeviceID& moved, const DeviceID& target, bool after);
    void printDevices() const;

    juce::String fileExtension_;
    BridgeSettings& settings_;
    uint64_t ballisticsType_ = 1;
    mutable std::mutex mutex_;
    AudioDeviceMeterFeed* audioDeviceMeterFeed_;

    friend class Device;
    JUCE_DECLARE_WEAK_REFERENCEABLE(Configuration)
};
