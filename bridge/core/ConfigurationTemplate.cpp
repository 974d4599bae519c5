/*
 * Loads a template and rebuilds its systems, plug-ins, linked plug-ins and groups from the stored
 * nodes. The tree is read and searched for null ids and cyclic links before it is adopted, so a
 * refused template leaves the current document in place. Rebuilding then goes in three passes:
 * systems with their plain plug-ins, then links, then groups. The order matters because links and
 * groups name their members by id and look them up among the objects made by the earlier passes.
 */
#include "bridge/core/ConfigurationTemplate.h"

#include <functional>
#include <map>
#include <set>

#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
// A link noted in the first pass and made in the second, when plug-ins stored after it, or in a
// later system, exist too. Member order counts: the first two create the link.
struct LinkRecord
{
    DeviceID device;
    PluginID id;
    std::vector<PluginID> members;
};

// A group noted in the first pass and made in the last, so its members may include linked
// plug-ins.
struct GroupRecord
{
    DeviceID device;
    GroupID id;
    std::string name;
    std::vector<PluginID> members;
};

void trace(const char* format, const char* detail = "")
{
    Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration, format, detail);
}

// Gives the ids in stored order. An unreadable id comes back as a null id rather than being left
// out, so positions still match the nodes.
std::vector<PluginID> memberIds(const juce::ValueTree& node, bool withLinked)
{
    std::vector<PluginID> ids;
    for (const auto& child : node)
        if (child.hasType(Ids::plugin) || (withLinked && child.hasType(Ids::pluginGroup)))
            ids.push_back(TreeIds::read<PluginID>(child, Ids::pluginID));
    return ids;
}

// Every plug-in, linked plug-in and group names itself, and no linked plug-in shows
// itself through its members (a cycle would link a plug-in with itself). Gives the
// offending id's text, or empty when the tree is sound.
juce::String findBrokenNode(const juce::ValueTree& root)
{
    std::map<PluginID, std::vector<PluginID>> links;
    for (const auto& device : root)
    {
        if (!device.hasType(Ids::device))
            continue;
        for (const auto& child : device)
        {
            if (child.hasType(Ids::group))
            {
                if (TreeIds::read<GroupID>(child, Ids::groupID).isNull())
                    return "group " + child.getProperty(Ids::groupID).toString();
                continue;
            }
            if (!child.hasType(Ids::plugin) && !child.hasType(Ids::pluginGroup))
                continue;
            const auto id = TreeIds::read<PluginID>(child, Ids::pluginID);
            if (id.isNull())
                return "plug-in " + child.getProperty(Ids::pluginID).toString();
            if (child.hasType(Ids::pluginGroup))
            {
                // Collected across all systems. Nodes that repeat an id pool their members, so the
                // walk below sees every link made under that id.
                auto& members = links[id];
                for (const auto& member : memberIds(child, false))
                    members.push_back(member);
            }
        }
    }

    // Depth-first walk over the links; meeting a link already on the path is a cycle.
    enum class Mark
    {
        onPath,
        done
    };
    std::map<PluginID, Mark> marks;
    // Plain plug-ins have no entry in `links` and end the walk. If A shows B and B shows A, the
    // walk marks A, then B, and meets A still on the path: a cycle. If A shows B and C and both
    // show D, D is already done at the second meeting, which is no cycle and saves walking it
    // again.
    std::function<bool(const PluginID&)> cyclic = [&](const PluginID& id)
    {
        const auto link = links.find(id);
        if (link == links.end())
            return false;
        const auto mark = marks.find(id);
        if (mark != marks.end())
            return mark->second == Mark::onPath;
        marks[id] = Mark::onPath;
        for (const auto& member : link->second)
            if (cyclic(member))
                return true;
        marks[id] = Mark::done;
        return false;
    };
    // Starts from every link, as a cycle need not be reachable from the first. The id reported is
    // where the walk began, which may only lead to the cycle: with A showing B, and B and C
    // showing each other, a walk from A names A.
    for (const auto& [id, members] : links)
        if (cyclic(id))
            return "linked plug-in " + TreeIds::text(id);
    return {};
}
} // namespace

juce::Result ConfigurationTemplate::loadDocument(const juce::URL& url)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (!url.isLocalFile())
    {
        trace("ConfigurationTemplate::loadDocument File - not local file");
        return juce::Result::fail("not local file");
    }
    juce::ValueTree tree;
    const auto read = readDocumentTree(url, tree);
    if (read.failed())
        return read;
    // Stands between reading and adopting, which is why the two steps are called here instead of
    // the base class's loadDocument().
    const auto broken = findBrokenNode(tree);
    if (broken.isNotEmpty())
    {
        trace("ConfigurationTemplate::loadDocument - refused, broken %s", broken.toRawUTF8());
        return juce::Result::fail(sContainsErrorsText);
    }
    adoptDocumentTree(url, tree);

    meterScaling_ = tree_.getChildWithName(Ids::meterScaling);
    if (!meterScaling_.isValid())
    {
        meterScaling_ = juce::ValueTree(Ids::meterScaling);
        tree_.appendChild(meterScaling_, nullptr);
    }

    std::vector<LinkRecord> links;
    std::vector<GroupRecord> groups;
    // Node handles are gathered before any system is added, so the loop does not rely on the
    // tree's child list staying still; the children of each system are copied for the same reason.
    std::vector<juce::ValueTree> deviceNodes;
    for (const auto& child : tree_)
        if (child.hasType(Ids::device))
            deviceNodes.push_back(child);
    for (const auto& node : deviceNodes)
    {
        const auto deviceId = TreeIds::read<DeviceID>(node, Ids::deviceID);
        addDevice(deviceId, node.getProperty(Ids::deviceName).toString().toStdString());
        std::vector<juce::ValueTree> children(node.begin(), node.end());
        for (const auto& child : children)
        {
            if (child.hasType(Ids::group))
                groups.push_back({deviceId, TreeIds::read<GroupID>(child, Ids::groupID),
                                  child.getProperty(Ids::groupName).toString().toStdString(),
                                  memberIds(child, true)});
            else if (child.hasType(Ids::pluginGroup))
            {
                // Linked plug-ins are left out of a link's members, while the group branch above
                // takes them in.
                auto members = memberIds(child, false);
                if (!members.empty())
                    links.push_back(
                        {deviceId, TreeIds::read<PluginID>(child, Ids::pluginID), std::move(members)});
            }
            else if (child.hasType(Ids::plugin))
                addPlugin(deviceId, TreeIds::read<PluginID>(child, Ids::pluginID),
                          child.getProperty(Ids::pluginName).toString().toStdString());
        }
    }

    // A link needs two stored members, and the first two must both be found, or it is skipped
    // whole. With members A, B, C, D, the pair A and B creates it and C and D are added from index
    // 2; if C is not found, only C is passed over.
    for (const auto& link : links)
    {
        Device* device = getDevice(link.device);
        if (device == nullptr || link.members.size() < 2)
            continue;
        Plugin* linked = device->findPlugin(link.id);
        Plugin* first = getPlugin(link.members[0]);
        Plugin* second = getPlugin(link.members[1]);
        if (first == nullptr || second == nullptr)
            continue;
        if (linked == nullptr)
        {
            const auto id = device->addLinkedPlugin(link.id, first, second);
            if (id.isNull())
                continue;
            // Uses the id that addLinkedPlugin() returned, as does the lookup after it.
            ensureUniverseEntry(id);
            linked = device->findPlugin(id);
        }
        for (size_t m = 2; m < link.members.size(); ++m)
            if (Plugin* member = getPlugin(link.members[m]))
                addPluginToLinkedPlugin(link.device, linked, member);
    }

    for (const auto& record : groups)
    {
        Device* device = getDevice(record.device);
        if (device == nullptr)
            continue;
        device->addGroup(record.id, record.name);
        // A member whose plug-in is not found is skipped, and the rest of the group is still
        // filled.
        for (const auto& member : record.members)
        {
            Group* group = getGroup(record.id);
            Plugin* plugin = getPlugin(member);
            if (group != nullptr && plugin != nullptr)
                group->adoptPlugin(plugin);
        }
    }

    // Cleared again because the load itself can change the tree after adoption, for example by
    // adding the `meterScaling` node.
    setUnsavedChanges(false);
    return juce::Result::ok();
}
