/*
 * Keeps a group's members in two places: raw pointers in plugins_, which it does not own, and
 * child nodes with plugin IDs in the group's tree node. addPlugin fills both, while adoptPlugin
 * attaches a pointer to a reference the node already holds. removeMember drops just the pointer
 * and removeReferences just the nodes, so taking a plugin out completely needs both calls.
 */
#include "bridge/core/Group.h"

#include <algorithm>

#include "bridge/core/Plugin.h"
#include "bridge/core/Reorder.h"
#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"

Group::Group(const GroupID& id, const juce::ValueTree& node, const juce::ValueTree& deviceTree)
    : tree_(node), deviceTree_(deviceTree), id_(id)
{
}

Group::~Group()
{
    // The node is removed only while it still sits under this device's tree; one detached or moved
    // elsewhere is left alone.
    if (tree_.getParent() == deviceTree_)
        deviceTree_.removeChild(tree_, nullptr);
}

std::string Group::getName() const
{
    return tree_.getProperty(Ids::groupName).toString().toStdString();
}

void Group::setName(const std::string& name)
{
    tree_.setProperty(Ids::groupName, qvr::decodeText(name), nullptr);
}

bool Group::addPlugin(Plugin* plugin)
{
    if (plugin == nullptr)
        return false;
    for (auto* member : plugins_)
        if (member->getID() == plugin->getID())
            return false;
    juce::ValueTree reference(Ids::plugin);
    reference.setProperty(Ids::pluginID, TreeIds::text(plugin->getID()), nullptr);
    tree_.appendChild(reference, nullptr);
    plugins_.push_back(plugin);
    return true;
}

bool Group::adoptPlugin(Plugin* plugin)
{
    if (plugin == nullptr)
        return false;
    // An existing reference is reused, since adding another would list the plugin twice in the
    // tree.
    if (TreeIds::findChild(tree_, Ids::pluginID, plugin->getID()).isValid())
    {
        for (auto* member : plugins_)
            if (member->getID() == plugin->getID())
                return false;
        plugins_.push_back(plugin);
        return true;
    }
    return addPlugin(plugin);
}

bool Group::removeMember(const PluginID& id)
{
    auto it = std::find_if(plugins_.begin(), plugins_.end(), [&id](Plugin* p) { return p->getID() == id; });
    if (it == plugins_.end())
        return false;
    plugins_.erase(it);
    return true;
}

bool Group::removeMember(const Plugin* plugin)
{
    auto it = std::find(plugins_.begin(), plugins_.end(), plugin);
    if (it == plugins_.end())
        return false;
    plugins_.erase(it);
    return true;
}

void Group::removeReferences(const PluginID& id)
{
    // Counts down because each removal shifts the later children; duplicates of the ID go too.
    for (int i = tree_.getNumChildren(); --i >= 0;)
        if (TreeIds::read<PluginID>(tree_.getChild(i), Ids::pluginID) == id)
            tree_.removeChild(i, nullptr);
}

bool Group::hasMember(const Plugin* plugin) const
{
    return std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end();
}

bool Group::movePluginBefore(const PluginID& moved, const PluginID& target)
{
    return movePlugin(moved, target, false);
}

bool Group::movePluginAfter(const PluginID& moved, const PluginID& target)
{
    return movePlugin(moved, target, true);
}

bool Group::movePlugin(const PluginID& moved, const PluginID& target, bool after)
{
    if (!Reorder::moveById(plugins_, moved, target, after, [] {}))
        return false;
    // Positions are looked up afresh, as the tree may hold references with no attached plugin.
    // With references A, B, C and only A and C attached, C is at 1 in plugins_ but at 2 here.
    const int from = TreeIds::indexOf(tree_, Ids::pluginID, moved);
    const int to = TreeIds::indexOf(tree_, Ids::pluginID, target);
    if (from >= 0 && to >= 0 && from != to)
        Reorder::moveChild(tree_, from, to, after);
    return true;
}
