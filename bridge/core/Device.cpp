/*
 * Keeps one system's plug-ins and groups in step with the tree nodes that store them. Plug-ins
 * live in an ordered list that owns them, with an index by id beside it; adding and removing
 * update both and take a new version number, which tells holders of earlier lookups to search
 * again. Removal first detaches the plug-in through the configuration, because linked plug-ins and
 * groups elsewhere may refer to it. Groups and linked plug-ins adopt a stored node with their id
 * when there is one and otherwise create it. Reordering changes the list first, then the node's
 * children.
 */
#include "bridge/core/Device.h"

#include "bridge/core/Configuration.h"
#include "bridge/core/CustomLevelMeterSourceGroup.h"
#include "bridge/core/HoldTimes.h"
#include "bridge/core/LinkedPlugin.h"
#include "bridge/core/Reorder.h"
#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
juce::String utf8(const std::string& text)
{
    return qvr::decodeText(text);
}

// One counter for every system (message thread only), so no two systems share a version.
uint64_t nextPluginsVersion()
{
    // Counting starts at 1, so 0 is never a system's version.
    static uint64_t version = 0;
    return ++version;
}
} // namespace

Device::Device(Configuration& owner, const DeviceID& id, const juce::ValueTree& root, uint64_t ballisticsType)
    : owner_(owner), tree_(Ids::device), parentTree_(root), id_(id), ballisticsType_(ballisticsType),
      pluginsVersion_(nextPluginsVersion())
{
}

Device::~Device()
{
    // Removing one plug-in can take linked plug-ins of this list with it, so the front is read
    // anew on each pass instead of iterating.
    while (!plugins_.empty())
        removePlugin(plugins_.front()->getID());
    // The constructor does not attach the node to the root, so it may have no parent here.
    if (tree_.getParent() == parentTree_)
        parentTree_.removeChild(tree_, nullptr);
    groups_.clear();
}

std::string Device::getName() const
{
    return tree_.getProperty(Ids::deviceName).toString().toStdString();
}

void Device::setName(const std::string& name)
{
    tree_.setProperty(Ids::deviceName, utf8(name), nullptr);
}

std::vector<PluginID> Device::getPlugins() const
{
    std::vector<PluginID> ids;
    ids.reserve(plugins_.size());
    for (const auto& plugin : plugins_)
        ids.push_back(plugin->getID());
    return ids;
}

Plugin* Device::findPlugin(const PluginID& id) const
{
    const auto found = index_.find(id);
    return found != index_.end() ? found->second : nullptr;
}

bool Device::addPlugin(std::unique_ptr<Plugin> plugin)
{
    if (plugin == nullptr || findPlugin(plugin->getID()) != nullptr)
        return false;
    // The index entry is made before the move, which leaves the local pointer null.
    index_.emplace(plugin->getID(), plugin.get());
    plugins_.push_back(std::move(plugin));
    pluginsVersion_ = nextPluginsVersion();
    return true;
}

bool Device::removePlugin(const PluginID& id)
{
    if (plugins_.empty())
        return false;

    Plugin* plugin = findPlugin(id);
    if (plugin == nullptr)
    {
        // Not ours: our linked plug-ins still lose a member with that id.
        std::vector<PluginID> emptied;
        // Ids are collected first because removePlugin changes the list being walked. For example,
        // a linked plug-in of A and B that loses A has one member left and is removed by the
        // recursive call. The result is still false, since the id itself was not held here.
        for (const auto& other : plugins_)
            if (other->isLinkedPlugin())
            {
                auto& linked = static_cast<LinkedPlugin&>(*other);
                if (linked.loseMember(id) && linked.getGroupSource()->getNumPlugins() < 2)
                    emptied.push_back(other->getID());
            }
        for (const auto& linkedId : emptied)
            removePlugin(linkedId);
        return false;
    }

    // No group or linked plug-in of any system may keep it once it is gone.
    owner_.detachPlugin(*plugin, *this);

    // The position is looked up only now, because detaching may have removed linked plug-ins from
    // this same list and shifted it.
    for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
    {
        if ((*it)->getID() == id)
        {
            // Out of the list first: destroying it changes the tree, whose listeners may
            // walk the list.
            auto removed = std::move(*it);
            plugins_.erase(it);
            // The index entry goes before the object is destroyed, so a listener that calls
            // findPlugin meanwhile gets null and not a dying plug-in.
            index_.erase(id);
            pluginsVersion_ = nextPluginsVersion();
            removed.reset();
            return true;
        }
    }
    return false;
}

void Device::addGroup(const GroupID& id, const std::string& name)
{
    if (findGroup(id) != nullptr)
        return;
    juce::ValueTree node;
    // No group object has this id, but a loaded tree may already hold its node; adopting it avoids
    // a second node with the same id.
    for (const auto& child : tree_)
    {
        if (child.hasType(Ids::group) && TreeIds::read<GroupID>(child, Ids::groupID) == id)
        {
            node = child;
            break;
        }
    }
    if (!node.isValid())
    {
        node = juce::ValueTree(Ids::group);
        node.setProperty(Ids::groupID, TreeIds::text(id), nullptr);
        node.setProperty(Ids::groupName, utf8(name), nullptr);
        node.setProperty(Ids::groupIsVisible, true, nullptr);
        tree_.appendChild(node, nullptr);
    }
    groups_.push_back(std::make_unique<Group>(id, node, tree_));
}

bool Device::removeGroup(const GroupID& id)
{
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
    {
        if ((*it)->getID() == id)
        {
            // As with plug-ins, the group leaves the list before it is destroyed, so a search made
            // during its destruction no longer finds it.
            auto removed = std::move(*it);
            groups_.erase(it);
            removed.reset();
            return true;
        }
    }
    return false;
}

Group* Device::findGroup(const GroupID& id) const
{
    for (const auto& group : groups_)
        if (group->getID() == id)
            return group.get();
    return nullptr;
}

PluginID Device::addLinkedPlugin(const PluginID& id, Plugin* first, Plugin* second)
{
    if (findPlugin(id) != nullptr || first == nullptr || second == nullptr)
        return {};
    if (LinkedPlugin::wouldShowTwice(first, second))
    {
        Singleton<Trace>::getInstance()->writeTrace(
            kPriority_Medium | kCategory_Configuration,
            "Device::addLinkedPlugin - refused, linking %s with %s would link a plug-in with itself",
            first->getID().toString().c_str(), second->getID().toString().c_str());
        return {};
    }

    // The members are added before the hold times are applied and before ownership of the source
    // passes to the linked plug-in, after which the local pointer is null.
    auto source = std::make_unique<CustomLevelMeterSourceGroup>();
    source->addMember(first);
    source->addMember(second);
    HoldTimes::apply(*source, owner_.getSettings());
    auto linked = std::make_unique<LinkedPlugin>(id, tree_, std::move(source), owner_.getSettings(),
                                                 owner_.getAudioDeviceMeterFeed());

    // A stored node keeps its own properties and member references; the new-node branch is for an
    // id the tree does not know.
    juce::ValueTree stored = TreeIds::findChild(tree_, Ids::pluginID, id);
    if (stored.isValid())
    {
        linked->setTree(stored);
    }
    else
    {
        juce::ValueTree node(Ids::pluginGroup);
        for (auto* member : {first, second})
        {
            // The node stores its members as child nodes carrying just their ids, not as copies of
            // the plug-ins' own nodes.
            juce::ValueTree reference(Ids::plugin);
            reference.setProperty(Ids::pluginID, TreeIds::text(member->getID()), nullptr);
            node.appendChild(reference, nullptr);
        }
        Plugin::copyDefaultGradient(linked->getMeterColor());
        // Tree handles share their data, so the node now holds the same colour tree the linked
        // plug-in uses, already filled with the default gradient.
        node.appendChild(linked->getMeterColor(), nullptr);
        tree_.appendChild(node, nullptr);
        // The node is already in the tree, but the handle still refers to it, so properties set
        // now are stored there. Members "Kick" and "Snare" give the name "Kick/Snare".
        Plugin::setNewNodeProperties(node, id, first->getName() + "/" + second->getName());
        linked->setTree(node);
    }
    linked->updateName();
    linked->getLevelSource()->setBallisticsType(ballisticsType_);
    return addPlugin(std::move(linked)) ? id : PluginID();
}

void Device::movePluginBefore(const PluginID& moved, const PluginID& target)
{
    movePlugin(moved, target, false);
}

void Device::movePluginAfter(const PluginID& moved, const PluginID& target)
{
    movePlugin(moved, target, true);
}

void Device::movePlugin(const PluginID& moved, const PluginID& target, bool after)
{
    print();
    // False ends the move before the tree is touched, so a refused move leaves list and nodes in
    // agreement.
    if (!Reorder::moveById(plugins_, moved, target, after, [this] { print(); }))
        return;

    auto node = TreeIds::findChild(parentTree_, Ids::deviceID, id_);
    if (!node.isValid())
        return;
    // List positions cannot be reused here, because the node has other children too. With children
    // group, A, B, plug-in A is 0 in the list but 1 in the node.
    const int nodeFrom = TreeIds::indexOf(node, Ids::pluginID, moved);
    const int nodeTarget = TreeIds::indexOf(node, Ids::pluginID, target);
    if (nodeFrom >= 0 && nodeTarget >= 0)
        Reorder::moveChild(node, nodeFrom, nodeTarget, after);
}

void Device::print() const
{
    auto* trace = Singleton<Trace>::getInstance();
    const auto word = kPriority_Medium | kCategory_Configuration;
    trace->writeTrace(word, "%s %s", getName().c_str(), id_.toString().c_str());
    for (const auto& plugin : plugins_)
        trace->writeTrace(word, "%s %s", plugin->getName().c_str(), plugin->getID().toString().c_str());
}
