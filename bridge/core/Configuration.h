#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "bridge/core/ConfigurationSaver.h"
#include "bridge/core/Device.h"
#include "bridge/core/FileBasedDocument.h"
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
// It is a document: ConfigurationBasic (".qvrcfg", the systems only) and
// ConfigurationTemplate (".qvrtmp", the whole tree) load it, and a save writes it through a
// ConfigurationSaver, on a worker thread for the asynchronous save.
//
// Every change happens on the message thread, which the mutators assert. The lookups of
// the system list take the configuration's lock; the audio-device system's level sources,
// which the audio callback feeds, are taken out of its list before any of them is deleted.
class Configuration : public ovk::FileBasedDocument,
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

    // Where a save runs: on the calling thread, or on a worker behind a progress window.
    enum class Async
    {
        no = 0,
        yes = 1
    };

    // The document: the title is the root's `configurationName`. A load reads the file
    // whole and, only when it is a sound document, replaces the tree; a failed load leaves
    // the configuration as it was. The load does not bind the document to the URL.
    juce::String getDocumentTitle() override;
    juce::Result loadDocument(const juce::URL& url) override;
    // Both save the document's own file (its URL at that moment); the URL given serves
    // only for the local-file test.
    juce::Result saveDocument(const juce::URL& url) override;
    void saveDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback) override;
    // The location a new document's save dialog starts from, one for the whole process.
    juce::URL getLastDocumentOpened() override;
    void setLastDocumentOpened(const juce::URL& url) override;

    // Starts a save. The callback is called once on the message thread, or never when the
    // configuration is deleted first. An asynchronous save asked for while one runs is
    // kept and runs after it; a synchronous one then fails without saving.
    void saveConfiguration(Async async, std::function<void(juce::Result)> callback);
    bool isSaving() const { return configurationSaver_ != nullptr; }

    // Refreshes the cached state of the document file (time and text) when it is newer.
    void updateCachedFileState();
    const CachedFileState& getCachedFileState() const { return cachedFileState_; }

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
    // The same for many plug-ins of one system, in order, with one look at its stored nodes
    // and the universe list.
    void addPlugins(const DeviceID& deviceId, const std::vector<std::pair<PluginID, std::string>>& plugins);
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
    // Appends a group's entry to the universe list (made when missing) unless it is listed.
    void addGroupToUniverseList(const GroupID& id);
    // Takes the plug-in's entry out of the universe list; group entries never leave here.
    void removeFromUniveralPluginList(const PluginID& id);
    // The same for many plug-ins, in one pass over the list.
    void removeFromUniversalPluginList(const std::unordered_set<PluginID>& ids);
    // The systems' order, in the list and among the root's children (where the other
    // children keep their places relative to each other).
    void moveDeviceBefore(const DeviceID& moved, const DeviceID& target);
    void moveDeviceAfter(const DeviceID& moved, const DeviceID& target);

    void getMeterScaling(std::vector<TickMarkData>& marks) const;
    void setMeterScaling(const std::vector<TickMarkData>& marks);

    uint64_t getBallisticsType() const { return ballisticsType_; }
    // Reads "BallisticsType" and gives it to the configuration, every system and every
    // plug-in's level source (as a change of the settings does).
    void applyBallisticsType();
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
    // reactions while it is set and catch up once after it.
    bool updatingPlugins_ = false;

    // One bulk change of plug-ins (a list, systems arriving or leaving): updatingPlugins_ is set
    // while it lives, so the views rebuild and lay out once after it, not once per plug-in.
    // An inner one joins the outermost.
    class PluginsUpdate
    {
    public:
        explicit PluginsUpdate(Configuration& configuration);
        ~PluginsUpdate();
        PluginsUpdate(const PluginsUpdate&) = delete;
        PluginsUpdate& operator=(const PluginsUpdate&) = delete;

    private:
        Configuration& configuration_;
        bool outermost_;
    };

    // What the systems change themselves (plug-in lists, names, colours, requests, a lost
    // system's instances) is no edit of the engineer's. While a SystemUpdate lives, changes
    // of the tree only notify; when the last one ends, the document counts as changed only
    // if what a save would write now differs from what counted as saved.
    class SystemUpdate
    {
    public:
        explicit SystemUpdate(Configuration& configuration);
        ~SystemUpdate();
        SystemUpdate(const SystemUpdate&) = delete;
        SystemUpdate& operator=(const SystemUpdate&) = delete;

    private:
        Configuration& configuration_;
    };

    // The document a save writes: the whole tree of a template; for a configuration
    // document the root and its direct children without their own children (the plug-ins
    // come from the live systems).
    juce::ValueTree storedTree() const;

protected:
    // The failure texts of a load.
    static const char* const sNotValidText;
    static const char* const sContainsErrorsText;

    // Reads the file and checks that it is a configuration document whose systems carry
    // identifiers; the configuration is not touched.
    static juce::Result readDocumentTree(const juce::URL& url, juce::ValueTree& tree);
    // Makes a read tree the configuration's: registers the file as recent, replaces the
    // tree, listens to it, binds the root's property members to it and marks the
    // document unchanged.
    void adoptDocumentTree(const juce::URL& url, const juce::ValueTree& tree);
    // The universe list names the id (an entry is appended when it does not).
    void ensureUniverseEntry(const PluginID& id);

    void unsavedChangesCleared() override;

private:
    // A change of the tree: the engineer's marks the document changed.
    void treeChanged();
    juce::String storedText() const;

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
    CachedFileState cachedFileState_;
    int systemUpdates_ = 0;
    bool systemChangedTree_ = false;
    juce::String savedText_;
    std::unique_ptr<ConfigurationSaver> configurationSaver_;
    // Callbacks of asynchronous saves asked for while one ran; one more save serves them.
    std::vector<std::function<void(juce::Result)>> queuedSaves_;

    void startSave(Async async, std::function<void(juce::Result)> callback);

    friend class Device;
    friend class ConfigurationSaver;
    JUCE_DECLARE_WEAK_REFERENCEABLE(Configuration)
};
