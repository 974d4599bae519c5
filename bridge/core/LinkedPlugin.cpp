/*
 * Runs a plug-in whose levels come from a group of member plug-ins. Members live in the group
 * source and, as references, in the node; losing one updates the source first, then the node, then
 * the name. Format and channel names are worked out from the group on each call.
 */
#include "bridge/core/LinkedPlugin.h"

#include <algorithm>

#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"

LinkedPlugin::LinkedPlugin(const PluginID& id, const juce::ValueTree& deviceTree,
                           std::unique_ptr<CustomLevelMeterSourceGroup> levelSource, BridgeSettings& settings,
                           AudioDeviceMeterFeed* meterFeed)
    : Plugin(id, deviceTree, 1, std::move(levelSource), settings, meterFeed)
{
}

CustomLevelMeterSourceGroup* LinkedPlugin::getGroupSource() const
{
    return dynamic_cast<CustomLevelMeterSourceGroup*>(getLevelSource());
}

bool LinkedPlugin::loseMember(const Plugin* member)
{
    auto* group = getGroupSource();
    if (member == nullptr || group == nullptr || !group->removeMember(member))
        return false;
    // The id is read after the member has left the group, so the caller must keep the member alive
    // until this returns.
    afterMemberLeft(member->getID());
    return true;
}

bool LinkedPlugin::loseMember(const PluginID& id)
{
    auto* group = getGroupSource();
    if (group == nullptr || !group->removeMember(id))
        return false;
    afterMemberLeft(id);
    return true;
}

void LinkedPlugin::afterMemberLeft(const PluginID& id)
{
    auto& node = getTree();
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        auto child = node.getChild(i);
        if (child.hasType(Ids::plugin) && TreeIds::read<PluginID>(child, Ids::pluginID) == id)
        {
            node.removeChild(i, nullptr);
            // Stops at the first match because one member left: a second member with the same id
            // keeps its own reference.
            break;
        }
    }
    updateName();
}

void LinkedPlugin::setName(const std::string& name)
{
    // The empty name has to be stored first, since updateName fills the name only when it reads an
    // empty one.
    Plugin::setName(name);
    if (name.empty())
        updateName();
}

void LinkedPlugin::updateName()
{
    auto* group = getGroupSource();
    if (group == nullptr)
        return;
    std::string joined;
    for (auto* member : group->getMembers())
    {
        if (!joined.empty())
            joined += "/";
        joined += member->getName();
    }
    if (getName().empty() && !joined.empty())
        Plugin::setName(joined);
}

AudioChannelSetFormat LinkedPlugin::getAudioChannelSetFormat() const
{
    auto* group = getGroupSource();
    return group != nullptr ? group->getChannelFormat() : kFormat_Unknown;
}

juce::String LinkedPlugin::getChannelName(int channel) const
{
    auto* group = getGroupSource();
    // With two stereo members the four channels 0, 1, 2, 3 divide to 0, 0, 1, 1, so both left
    // channels come first. The lower bound of 1 avoids dividing by zero in an empty group.
    const int n = group != nullptr ? std::max(1, group->getNumPlugins()) : 1;
    return qvr::decodeText(::getChannelLabel(getAudioChannelSetFormat(), channel / n));
}

void LinkedPlugin::collectShown(const Plugin* plugin, std::set<const Plugin*>& shown)
{
    // A plug-in already in the set is not entered again, which also ends the recursion if links
    // ever form a circle.
    if (plugin == nullptr || !shown.insert(plugin).second)
        return;
    if (!plugin->isLinkedPlugin())
        return;
    if (auto* group = static_cast<const LinkedPlugin*>(plugin)->getGroupSource())
        for (auto* member : group->getMembers())
            collectShown(member, shown);
}

// Linking A with a linked plug-in L of A and B compares {A} with {L, A, B}; they share A, so the
// answer is true. A null argument shows nothing and gives false.
bool LinkedPlugin::wouldShowTwice(const Plugin* a, const Plugin* b)
{
    std::set<const Plugin*> shownByA;
    std::set<const Plugin*> shownByB;
    collectShown(a, shownByA);
    collectShown(b, shownByB);
    for (auto* plugin : shownByB)
        if (shownByA.count(plugin) != 0)
            return true;
    return false;
}
