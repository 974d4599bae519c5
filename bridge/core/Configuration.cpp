/*
 * Keeps two forms of the open configuration in step: the value tree that is saved, and the live
 * Device and Plugin objects beside it. Adding a system or plug-in first looks for a stored node to
 * adopt and makes one only if there is none; the universe list holds a separate order of its own.
 * Tree changes reach treeChanged(), which marks the document changed at once or, during a
 * SystemUpdate, leaves the decision to a comparison with savedText_. Settings changes are passed
 * down to the systems and level sources. Teardown detaches listeners and sources before it
 * destroys systems.
 */
#include "bridge/core/Configuration.h"

#include <unordered_map>

#include "bridge/core/AudioDeviceMeterFeed.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/HoldTimes.h"
#include "bridge/core/LinkedPlugin.h"
#include "bridge/core/Reorder.h"
#include "bridge/core/TreeIds.h"
#include "display/MeterSettingDefaults.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
uint64_t ballisticsTypeFrom(const BridgeSettings& settings)
{
    using namespace BridgeSettingKeys;
    return static_cast<uint64_t>(settings.getIntValue(sBallisticsType, kBallisticsTypeDefault));
}

// A null extension becomes an empty text, so the base class gets "*" as its file pattern;
// ".qvrcfg" gives "*.qvrcfg".
juce::String extensionText(const char* extension)
{
    return extension != nullptr ? juce::String(extension) : juce::String();
}

juce::String utf8(const std::string& text)
{
    return qvr::decodeText(text);
}
} // namespace

// The property members bind to tree_, so it has to stay declared before them. Their undo manager
// is null, as it is for the tree edits below: no change made here can be undone.
Configuration::Configuration(AudioDeviceMeterFeed* audioDeviceMeterFeed, const char* fileExtension,
                             BridgeSettings& settings)
    : ovk::FileBasedDocument(extensionText(fileExtension), "*" + extensionText(fileExtension),
                             juce::translate("Save Tessel Gantry Configuration")),
      tree_(Ids::configuration), meterScaling_(Ids::meterScaling),
      configurationName_(tree_, Ids::configurationName, nullptr),
      configurationUID_(tree_, Ids::configurationUID, nullptr),
      windowWidth_(tree_, Ids::windowWidth, nullptr), windowHeight_(tree_, Ids::windowHeight, nullptr),
      windowPositionX_(tree_, Ids::windowPositionX, nullptr),
      windowPositionY_(tree_, Ids::windowPositionY, nullptr),
      includeAudioDeviceInTemplate_(tree_, Ids::includeAudioDeviceInTemplate, nullptr),
      markIncrements_(tree_, Ids::markIncrements, nullptr), universalPluginList_(Ids::universalPluginList),
      fileExtension_(fileExtension != nullptr ? fileExtension : ""), settings_(settings),
      audioDeviceMeterFeed_(audioDeviceMeterFeed)
{
    // Both children join before the listener is added, so building an empty configuration does not
    // count as a change.
    tree_.appendChild(meterScaling_, nullptr);
    tree_.appendChild(universalPluginList_, nullptr);
    // A new configuration tracks its changes as a read one does, so that closing it asks
    // before its systems and arrangement are lost.
    tree_.addListener(this);
    ballisticsType_ = ballisticsTypeFrom(settings_);
    settings_.getChangeBroadcaster().addChangeListener(this);
    // While this constructor runs, the dynamic_cast in storedTree() cannot see a derived class, so
    // the whole tree is written. The text still matches the reduced form, because both children
    // are empty at this point.
    savedText_ = storedText();
}

Configuration::~Configuration()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // A save still under way ends first (it works on its own copies) and calls no one.
    masterReference.clear();
    configurationSaver_.reset();
    settings_.getChangeBroadcaster().removeChangeListener(this);
    // From here on, nodes that leave the tree as the systems are destroyed no longer mark the
    // document changed.
    tree_.removeListener(this);

    // The audio callback must never meet a deleted source: every source leaves its list
    // before the first one is deleted.
    if (audioDeviceMeterFeed_ != nullptr)
        for (const auto& device : devices_)
            for (const auto& plugin : device->getPluginObjects())
                audioDeviceMeterFeed_->removeLevelMeterSource(plugin->getLevelSource());

    // Each system leaves the list before it is destroyed, so a lookup made during its destruction
    // does not find it. That is why detachPlugin() is handed the dying system separately.
    while (!devices_.empty())
    {
        std::unique_ptr<Device> device = std::move(devices_.front());
        devices_.erase(devices_.begin());
        device.reset();
    }
    masterReference.clear();
}

void Configuration::addDevice(const DeviceID& id, const std::string& name)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (auto* existing = getDevice(id))
    {
        Singleton<Trace>::getInstance()->writeTrace(
            kPriority_Medium | kCategory_Configuration,
            "Configuration::addDevice - error adding existing device %s %s", existing->getName().c_str(),
            id.toString().c_str());
        return;
    }

    // The new object starts with a node of its own, which is swapped for a stored one if the root
    // has a device node with this id. An adopted node keeps its stored name and visibility; the
    // name passed in is used only for a new node.
    auto device = std::make_unique<Device>(*this, id, tree_, ballisticsType_);
    for (const auto& child : tree_)
    {
        if (child.hasType(Ids::device) && TreeIds::read<DeviceID>(child, Ids::deviceID) == id)
        {
            device->tree_ = child;
            break;
        }
    }
    // Only a node that was not adopted is still outside the root. Its properties are set before it
    // joins, so the root's listeners see one addition of a complete node.
    if (device->tree_.getParent() != tree_)
    {
        device->tree_.setProperty(Ids::deviceID, TreeIds::text(id), nullptr);
        device->tree_.setProperty(Ids::deviceName, utf8(name), nullptr);
        device->tree_.setProperty(Ids::deviceIsVisible, true, nullptr);
        tree_.appendChild(device->tree_, nullptr);
    }
    // The object enters the list after its node is in the tree, so a listener told of the new node
    // cannot find the Device yet.
    devices_.push_back(std::move(device));
}

void Configuration::removeDevice(const DeviceID& id)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto it = devices_.begin();
    while (it != devices_.end() && (*it)->getID() != id)
        ++it;
    if (it == devices_.end())
    {
        Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration,
                                                    "Configuration::removeDevice - error no device found %s",
                                                    id.toString().c_str());
        return;
    }

    {
        // The block ends the bulk update once the system is gone and before the change message is
        // sent. With no outer update alive, updatingPlugins_ is false again by then.
        const PluginsUpdate update(*this);
        std::unique_ptr<Device> device = std::move(*it);
        devices_.erase(it);
        device.reset();
    }

    sendChangeMessage();
}

Device* Configuration::getDevice(const DeviceID& id) const
{
    for (const auto& device : devices_)
        if (device->getID() == id)
            return device.get();
    return nullptr;
}

std::vector<DeviceID> Configuration::getDevices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DeviceID> ids;
    ids.reserve(devices_.size());
    for (const auto& device : devices_)
        ids.push_back(device->getID());
    return ids;
}

void Configuration::addPlugin(const DeviceID& deviceId, const PluginID& pluginId, const std::string& name)
{
    addPlugins(deviceId, {{pluginId, name}});
}

void Configuration::addPlugins(const DeviceID& deviceId,
                               const std::vector<std::pair<PluginID, std::string>>& plugins)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    Device* device = getDevice(deviceId);
    if (device == nullptr)
        return;

    // The system's stored nodes and the universe list are read once for the whole list: a
    // search of each per plug-in grows with the square of a session's size.
    std::unordered_map<PluginID, juce::ValueTree> stored;
    // Linked plug-ins may be stored as well, so both node types are collected. The map holds
    // handles to the nodes, not copies: adopting one binds the plug-in to the node already in the
    // system.
    for (const auto& child : device->getTree())
        if (child.hasType(Ids::plugin) || child.hasType(Ids::pluginGroup))
            stored.emplace(TreeIds::read<PluginID>(child, Ids::pluginID), child); // the first wins
    auto& list = universeList();
    std::unordered_set<PluginID> listed;
    for (const auto& entry : list)
        listed.insert(TreeIds::read<PluginID>(entry, Ids::pluginID));

    // A plug-in the system already holds gets no second object but still goes through the universe
    // check. For the ids A, B, A with B already listed, the first A gets an entry, while insert()
    // reports B and the second A as present and both are skipped.
    for (const auto& [pluginId, name] : plugins)
    {
        if (device->findPlugin(pluginId) == nullptr)
        {
            auto source = std::make_unique<CustomLevelMeterSource>();
            HoldTimes::apply(*source, settings_);
            source->setBallisticsType(device->getBallisticsType());
            auto plugin = std::make_unique<Plugin>(pluginId, device->getTree(), device->getBallisticsType(),
                                                   std::move(source), settings_, audioDeviceMeterFeed_);
            // The null id never adopts a stored node, even if one was read with that id; it always
            // gets a new one.
            const auto found = pluginId.isNull() ? stored.end() : stored.find(pluginId);
            if (found != stored.end())
            {
                plugin->setTree(found->second);
            }
            else
            {
                // The colour is in place before the node joins the system; the properties are
                // set after, one by one, so that the tree's listeners see each arrive.
                juce::ValueTree node(Ids::plugin);
                Plugin::copyDefaultGradient(plugin->getMeterColor());
                node.appendChild(plugin->getMeterColor(), nullptr);
                device->getTree().appendChild(node, nullptr);
                Plugin::setNewNodeProperties(node, pluginId, name);
                plugin->setTree(node);
            }
            plugin->getLevelSource()->setNumChannels(
                static_cast<unsigned int>(createAudioChannelSet(plugin->getAudioChannelSetFormat()).size()));
            device->addPlugin(std::move(plugin));
        }

        // The null id names nothing, so no entry is ever found for it.
        if (!pluginId.isNull() && !listed.insert(pluginId).second)
            continue;
        juce::ValueTree entry(Ids::plugin);
        entry.setProperty(Ids::pluginID, TreeIds::text(pluginId), nullptr);
        list.appendChild(entry, nullptr);
    }
}

// The child is looked up in the tree on each call and the member is bound to it again, so the move
// and remove methods, which use the member directly, work on the node that is in the tree.
juce::ValueTree& Configuration::universeList()
{
    auto list = tree_.getChildWithName(Ids::universalPluginList);
    if (!list.isValid())
    {
        list = juce::ValueTree(Ids::universalPluginList);
        tree_.appendChild(list, nullptr);
    }
    universalPluginList_ = list;
    return universalPluginList_;
}

// The mutex is not recursive: code that holds it must not call this or another lookup that locks.
// The lock covers the search only; the Device owns the object returned, and the pointer is good no
// longer than the plug-in stays there.
Plugin* Configuration::getPlugin(const PluginID& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& device : devices_)
        if (auto* plugin = device->findPlugin(id))
            return plugin;
    return nullptr;
}

Group* Configuration::getGroup(const GroupID& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& device : devices_)
        if (auto* group = device->findGroup(id))
            return group;
    return nullptr;
}

std::vector<GroupID> Configuration::getGroups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<GroupID> ids;
    for (const auto& device : devices_)
        for (const auto& group : device->getGroups())
            ids.push_back(group->getID());
    return ids;
}

// True means that the group and the plug-in exist, not that the plug-in was a member; references
// are cleared from the group's node in either case.
bool Configuration::removePluginFromGroup(const PluginID& pluginId, const GroupID& groupId)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    Group* group = getGroup(groupId);
    if (group == nullptr || getPlugin(pluginId) == nullptr)
        return false;
    group->removeMember(pluginId);
    group->removeReferences(pluginId);
    return true;
}

// Works from a copy of the ids and looks each group up again, skipping one that is no longer
// found. The test is a case-sensitive prefix match: a group "Drum" takes in "Drums L" but neither
// "Kick Drum" nor "Dr". An empty group name compares zero characters and so matches every plug-in.
void Configuration::groupByName(std::string name)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    for (const auto& id : getGroups())
    {
        Group* group = getGroup(id);
        if (group == nullptr)
            continue;
        const std::string groupName = group->getName();
        if (!name.empty() && groupName != name)
            continue;
        for (const auto& device : devices_)
            for (const auto& plugin : device->getPluginObjects())
                if (plugin->getName().compare(0, groupName.size(), groupName) == 0)
                    group->addPlugin(plugin.get());
    }
}

PluginID Configuration::addLinkedPlugin(const DeviceID& deviceId, Plugin* first, Plugin* second)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    Device* device = getDevice(deviceId);
    if (device == nullptr)
        return {};
    const auto id = device->addLinkedPlugin(PluginID::createRandom(), first, second);
    // A null id means that no link was made, so the universe list is left as it is.
    if (!id.isNull())
    {
        auto& list = universeList();
        if (!TreeIds::findChild(list, Ids::pluginID, id).isValid())
        {
            juce::ValueTree entry(Ids::plugin);
            entry.setProperty(Ids::pluginID, TreeIds::text(id), nullptr);
            list.appendChild(entry, nullptr);
        }
    }
    return id;
}

void Configuration::addPluginToLinkedPlugin(const DeviceID& deviceId, Plugin* linked, Plugin* plugin)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (linked == nullptr || !linked->isLinkedPlugin() || plugin == nullptr)
        return;
    Device* device = getDevice(deviceId);
    // The linked plug-in must be the very object this system holds under that id; one from another
    // system is ignored.
    if (device == nullptr || device->findPlugin(linked->getID()) != linked)
        return;
    auto& link = static_cast<LinkedPlugin&>(*linked);
    auto* group = link.getGroupSource();
    if (group == nullptr)
        return;

    // Membership and the stored reference are checked separately. A plug-in that is already a
    // member but has no reference in the node skips the refusal test and still gets its reference
    // below.
    if (!group->hasMember(plugin))
    {
        if (LinkedPlugin::wouldShowTwice(linked, plugin))
        {
            Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration,
                                                        "Configuration::addPluginToLinkedPlugin - refused, "
                                                        "adding %s to %s would link a plug-in with itself",
                                                        plugin->getID().toString().c_str(),
                                                        linked->getID().toString().c_str());
            return;
        }
        group->addMember(plugin);
    }

    auto& node = link.getTree();
    bool referenced = false;
    for (const auto& child : node)
        referenced = referenced || (child.hasType(Ids::plugin) &&
                                    TreeIds::read<PluginID>(child, Ids::pluginID) == plugin->getID());
    if (!referenced)
    {
        juce::ValueTree reference(Ids::plugin);
        reference.setProperty(Ids::pluginID, TreeIds::text(plugin->getID()), nullptr);
        node.appendChild(reference, nullptr);
    }
    link.updateName();
}

// Works in two passes: the first takes the plug-in out everywhere and notes the links that became
// too small, the second removes those. Removing them at once would change the plug-in lists while
// they are being walked. A link of A and B that loses A has one member left and goes; a link of
// three keeps two and stays.
void Configuration::detachPlugin(const Plugin& plugin, Device& dying)
{
    std::vector<std::pair<Device*, PluginID>> emptied;
    auto visit = [&](Device& device)
    {
        for (const auto& group : device.getGroups())
            if (group->removeMember(&plugin))
                group->removeReferences(plugin.getID());
        for (const auto& other : device.getPluginObjects())
        {
            if (!other->isLinkedPlugin())
                continue;
            auto& linked = static_cast<LinkedPlugin&>(*other);
            if (linked.loseMember(&plugin) && linked.getGroupSource()->getNumPlugins() < 2)
                emptied.emplace_back(&device, other->getID());
        }
    };
    for (const auto& device : devices_)
        visit(*device);
    // A system already taken out of the list was missed by the loop above; comparing addresses
    // keeps one that is still listed from being visited twice.
    if (getDevice(dying.getID()) != &dying)
        visit(dying);

    // Each of these goes the same way, so links of links unravel; one may already be gone.
    for (const auto& [device, id] : emptied)
        if (device->findPlugin(id) != nullptr)
            device->removePlugin(id);
}

void Configuration::movePluginBefore(Plugin* moved, Plugin* target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (moved != nullptr && target != nullptr)
        moveUniverseEntry(TreeIds::indexOf(universalPluginList_, Ids::pluginID, moved->getID()),
                          TreeIds::indexOf(universalPluginList_, Ids::pluginID, target->getID()), false);
}

void Configuration::movePluginAfter(Plugin* moved, Plugin* target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (moved != nullptr && target != nullptr)
        moveUniverseEntry(TreeIds::indexOf(universalPluginList_, Ids::pluginID, moved->getID()),
                          TreeIds::indexOf(universalPluginList_, Ids::pluginID, target->getID()), true);
}

void Configuration::moveGroupBeforePlugin(const GroupID& group, const PluginID& target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // Groups and plug-ins share one list, so the moved entry is sought by its group id and the
    // target by its plug-in id.
    moveUniverseEntry(TreeIds::indexOf(universalPluginList_, Ids::groupID, group),
                      TreeIds::indexOf(universalPluginList_, Ids::pluginID, target), false);
}

void Configuration::moveGroupAfterPlugin(const GroupID& group, const PluginID& target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    moveUniverseEntry(TreeIds::indexOf(universalPluginList_, Ids::groupID, group),
                      TreeIds::indexOf(universalPluginList_, Ids::pluginID, target), true);
}

// Both positions are those before the move: with entries A, B, C, placing A after C arrives as
// from 0 and target 2. A negative position means that the entry is not listed, and then nothing
// moves.
void Configuration::moveUniverseEntry(int from, int target, bool after)
{
    if (!universalPluginList_.isValid() || from < 0 || target < 0 || from == target)
        return;
    Reorder::moveChild(universalPluginList_, from, target, after);
}

void Configuration::removeFromUniveralPluginList(const PluginID& id)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    const int index = TreeIds::indexOf(universalPluginList_, Ids::pluginID, id);
    if (index >= 0)
        universalPluginList_.removeChild(index, nullptr);
}

void Configuration::removeFromUniversalPluginList(const std::unordered_set<PluginID>& ids)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (ids.empty())
        return;
    // Walking from the end keeps the positions still to be visited valid when an entry is removed.
    // With three entries, i takes the values 2, 1, 0.
    for (int i = universalPluginList_.getNumChildren(); i-- > 0;)
    {
        const auto entry = universalPluginList_.getChild(i);
        if (ids.count(TreeIds::read<PluginID>(entry, Ids::pluginID)) != 0)
            universalPluginList_.removeChild(i, nullptr);
    }
}

void Configuration::moveDeviceBefore(const DeviceID& moved, const DeviceID& target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    moveDevice(moved, target, false);
}

void Configuration::moveDeviceAfter(const DeviceID& moved, const DeviceID& target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    moveDevice(moved, target, true);
}

void Configuration::printDevices() const
{
    for (const auto& device : devices_)
        device->print();
}

// The object list is reordered first and the nodes follow, so tree listeners find the systems in
// their new order. If the list move reports false, the tree is left alone.
void Configuration::moveDevice(const DeviceID& moved, const DeviceID& target, bool after)
{
    if (devices_.empty())
        return;
    printDevices();
    if (!Reorder::moveById(devices_, moved, target, after, [this] { printDevices(); }))
        return;

    // The nodes need positions of their own because the root has other children too. In a new
    // configuration the first system is at 0 in devices_, but its node is at 2, behind the meter
    // scaling and the universe list.
    const int nodeFrom = TreeIds::indexOf(tree_, Ids::deviceID, moved);
    const int nodeTarget = TreeIds::indexOf(tree_, Ids::deviceID, target);
    if (nodeFrom >= 0 && nodeTarget >= 0)
        Reorder::moveChild(tree_, nodeFrom, nodeTarget, after);
}

void Configuration::getMeterScaling(std::vector<TickMarkData>& marks) const
{
    marks = MeterSettingDefaults::fromValueTree(meterScaling_);
}

void Configuration::setMeterScaling(const std::vector<TickMarkData>& marks)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // The content is copied into the existing node instead of replacing it, so the node keeps its
    // place under the root and other handles to it stay valid.
    meterScaling_.copyPropertiesAndChildrenFrom(MeterSettingDefaults::toValueTree(marks), nullptr);
}

// A listener on the root also hears of changes in the nodes below it, so an edit deep inside a
// system's node arrives here and in the next three callbacks.
void Configuration::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    treeChanged();
}

void Configuration::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    treeChanged();
}

void Configuration::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    treeChanged();
}

void Configuration::valueTreeChildOrderChanged(juce::ValueTree&, int, int)
{
    treeChanged();
}

void Configuration::treeChanged()
{
    if (systemUpdates_ > 0)
        systemChangedTree_ = true;
    else
        changed();
}

// The flag is read into outermost_ before the body sets it. An inner update finds it already true
// and leaves it set when it ends; the same holds if a caller set the flag by hand.
Configuration::PluginsUpdate::PluginsUpdate(Configuration& configuration)
    : configuration_(configuration), outermost_(!configuration.updatingPlugins_)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    configuration_.updatingPlugins_ = true;
}

Configuration::PluginsUpdate::~PluginsUpdate()
{
    if (outermost_)
        configuration_.updatingPlugins_ = false;
}

Configuration::SystemUpdate::SystemUpdate(Configuration& configuration) : configuration_(configuration)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    ++configuration_.systemUpdates_;
}

Configuration::SystemUpdate::~SystemUpdate()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // Only the end of the last living update goes on, and only if the tree was touched meanwhile;
    // otherwise no message is sent.
    if (--configuration_.systemUpdates_ > 0 || !configuration_.systemChangedTree_)
        return;
    configuration_.systemChangedTree_ = false;
    // The text is built only while the document counts as unchanged, since an edited one stays
    // edited. A plug-in renamed by its system lies below a device node: in a ConfigurationBasic
    // the stored text stays equal and only a message goes out, while for a template it differs and
    // the document is marked changed.
    if (!configuration_.hasUnsavedChanges() && configuration_.storedText() != configuration_.savedText_)
        configuration_.changed();
    else
        configuration_.sendChangeMessage();
}

// A template gets a handle to the live tree itself, so a caller that needs a stable state has to
// copy it. The reduced form is a deep copy, which is why stripping its children leaves the live
// tree intact.
juce::ValueTree Configuration::storedTree() const
{
    if (dynamic_cast<const ConfigurationBasic*>(this) == nullptr)
        return tree_;
    juce::ValueTree reduced(Ids::configuration);
    reduced.copyPropertiesAndChildrenFrom(tree_, nullptr);
    for (auto child : reduced)
        child.removeAllChildren(nullptr);
    return reduced;
}

juce::String Configuration::storedText() const
{
    const auto xml = storedTree().createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

// Moves the baseline to the present state. Without this, the next SystemUpdate would compare with
// an older text and could mark a freshly saved document as changed.
void Configuration::unsavedChangesCleared()
{
    savedText_ = storedText();
}

// The message does not say which setting changed, so the meter type is read and handed out again
// after each one.
void Configuration::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &settings_.getChangeBroadcaster())
        applyBallisticsType();
}

// The stored value is renewed along with the live objects because addDevice() gives it to later
// systems, and addPlugins() takes the type for new level sources from the system.
void Configuration::applyBallisticsType()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    ballisticsType_ = ballisticsTypeFrom(settings_);
    for (const auto& device : devices_)
    {
        device->setBallisticsType(ballisticsType_);
        for (const auto& plugin : device->getPluginObjects())
            plugin->getLevelSource()->setBallisticsType(ballisticsType_);
    }
}
