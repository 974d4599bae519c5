/*
 * Runs the before and after moves of Device and Configuration on a small fixed model and compares
 * the resulting orders as comma-joined names. Helpers turn an object list or a tree node's
 * children into the same kind of string, so one literal such as "B,A,C,D" can be held against
 * both. The table-driven tests rebuild the model for each row; the others build on what their
 * earlier steps left. Removals from the universe list and the trace that a move writes are covered
 * as well.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/Group.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/Ids.h"
#include "testing/ForkedChild.h"

// The three orders of a configuration: systems, the plug-ins of one system, and the
// universe view's list. Each move is checked in the object lists and in the tree's nodes,
// and each leaves the other orders as they were.

using model_test::ModelRig;

namespace
{
// The prefix B0 keeps group IDs apart from the rig's system IDs (D0) and plug-in IDs (A0), even
// where the number is the same.
GroupID groupId(int n)
{
    return GroupID::fromString(ModelRig::hex(0xB0, n));
}

// The names of a node's children: plug-in names for `plugin` and `pluginGroup` nodes (and
// for universe entries, looked up), group names, system names, and the other node types.
class ReorderTest : public ::testing::Test
{
protected:
    ReorderTest() { fresh(); }

    // Systems S1, S2, S3; S1 holds A, B, C, D and S2 holds X, each in its list, among its
    // system's nodes and in the universe list in that order.
    void fresh()
    {
        // The old rig is destroyed first; assigning the new one directly would have both alive for
        // a moment.
        rig.reset();
        rig = std::make_unique<ModelRig>();
        for (int s = 1; s <= 3; ++s)
            rig->config.addDevice(ModelRig::deviceId(s), "S" + std::to_string(s));
        for (int p = 0; p < 4; ++p)
            rig->addPlugin(1, p + 1, std::string(1, char('A' + p)));
        // Number 9 lies outside the 1 to 4 given to A to D, so X never shares an ID with a plug-in
        // of S1.
        rig->addPlugin(2, 9, "X");
    }

    // The reference belongs to the current rig and dangles after fresh(), so it is fetched again
    // at each use.
    Device& system1() { return *rig->config.getDevice(ModelRig::deviceId(1)); }

    // Gives A to D the numbers 1 to 4 that fresh() used. It does not fit X: id('X') would be
    // number 24, so the tests write pluginId(9) for it.
    static PluginID id(char name) { return ModelRig::pluginId(name - 'A' + 1); }

    std::string nameOf(const juce::ValueTree& node) const
    {
        // Comes before the groupID test, so a node that carries its own name is read directly and
        // only an entry with nothing but the ID needs the lookup.
        if (node.hasProperty(Ids::groupName))
            return node[Ids::groupName].toString().toStdString();
        if (node.hasType(Ids::device))
            return node[Ids::deviceName].toString().toStdString();
        // The lookup result is dereferenced unchecked: a test must add the group to a system
        // before it names an entry for it. The same holds for plug-ins below.
        if (node.hasProperty(Ids::groupID))
            return rig->config.getGroup(TreeIds::read<GroupID>(node, Ids::groupID))->getName();
        if (node.hasProperty(Ids::pluginID))
            return rig->config.getPlugin(TreeIds::read<PluginID>(node, Ids::pluginID))->getName();
        // Nodes without a name or ID show their type, which is how "meterScaling" gets into the
        // expected root order.
        return node.getType().toString().toStdString();
    }

    std::string childNames(const juce::ValueTree& parent) const
    {
        std::string names;
        for (const auto& child : parent)
            names += (names.empty() ? "" : ",") + nameOf(child);
        return names;
    }

    // Reads the system's plug-in objects, not its tree, so a move that updated only one of the two
    // shows up as a difference.
    std::string pluginList(const Device& device) const
    {
        std::string names;
        for (const auto& plugin : device.getPluginObjects())
            names += (names.empty() ? "" : ",") + plugin->getName();
        return names;
    }

    std::string systemList() const
    {
        std::string names;
        for (const auto& device : rig->config.devices_)
            names += (names.empty() ? "" : ",") + device->getName();
        return names;
    }

    std::unique_ptr<ModelRig> rig;
};
} // namespace

TEST_F(ReorderTest, pluginsMoveWithinTheirSystemInTheListAndAmongTheNodes)
{
    struct Case
    {
        bool after;
        char moved, target;
        const char* expected;
    };
    // Rows move in both directions, because taking a node out shifts the ones behind it. For
    // {false, 'A', 'C'}, A leaves B,C,D and goes in front of C: B,A,C,D. Rows such as {false, 'A',
    // 'B'} ask for the place the plug-in already has.
    const Case cases[] = {
        {false, 'A', 'C', "B,A,C,D"}, {true, 'D', 'A', "A,D,B,C"},  {true, 'A', 'C', "B,C,A,D"},
        {false, 'D', 'B', "A,D,B,C"}, {false, 'A', 'B', "A,B,C,D"}, {true, 'B', 'A', "A,B,C,D"},
        {true, 'D', 'C', "A,B,C,D"},  {false, 'A', 'D', "B,C,A,D"}, {true, 'D', 'A', "A,D,B,C"},
        {false, 'B', 'B', "A,B,C,D"}, {true, 'A', 'X', "A,B,C,D"}, // X is of another system
    };
    // Taken once, before the loop; it stays comparable because fresh() builds the same names each
    // time.
    const std::string universe = childNames(rig->config.universalPluginList_);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.after ? "after " : "before ") << c.moved << " " << c.target);
        fresh();
        // Only this branch translates X. A "before" row with X would pass an ID that no plug-in
        // has, which is a different case from a plug-in of another system.
        if (c.after)
            system1().movePluginAfter(id(c.moved), c.target == 'X' ? ModelRig::pluginId(9) : id(c.target));
        else
            system1().movePluginBefore(id(c.moved), id(c.target));
        EXPECT_EQ(pluginList(system1()), c.expected);
        EXPECT_EQ(childNames(system1().getTree()), c.expected);
        EXPECT_EQ(childNames(rig->config.universalPluginList_), universe);
    }
}

TEST_F(ReorderTest, aGroupNodeBetweenPluginNodesCountsAsAPosition)
{
    system1().removePlugin(id('C'));
    system1().removePlugin(id('D'));
    system1().addGroup(groupId(1), "G");
    // The new group's node was appended behind A and B, at index 2; it is moved between them.
    system1().getTree().moveChild(2, 1, nullptr); // A, G, B
    ASSERT_EQ(childNames(system1().getTree()), "A,G,B");
    system1().movePluginAfter(id('A'), id('B'));
    EXPECT_EQ(childNames(system1().getTree()), "G,B,A");
    // G takes a place only among the nodes: A is now at index 1 in the list but at index 2 in the
    // tree, so an index from one cannot be used in the other.
    EXPECT_EQ(pluginList(system1()), "B,A");
    system1().movePluginBefore(id('A'), id('B'));
    EXPECT_EQ(childNames(system1().getTree()), "G,A,B");
}

TEST_F(ReorderTest, aRefusedMoveWritesOnlyTheFirstListing)
{
    const auto trace = testing_support::traceOf(
        [this]
        {
            // Plug-in 9 is X, which S2 holds, so S1 has no such target.
            system1().movePluginBefore(id('A'), ModelRig::pluginId(9));
            system1().movePluginBefore(id('B'), id('B'));
        });
    // Two refused moves: each lists the system and its four plug-ins once.
    size_t lines = 0;
    // A listing's system line has the name followed by the ID, which starts with D0; counting that
    // text counts the listings.
    for (auto at = trace.find("S1 D0"); at != std::string::npos; at = trace.find("S1 D0", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << trace;
    const auto moved = testing_support::traceOf([this] { system1().movePluginAfter(id('A'), id('B')); });
    lines = 0;
    for (auto at = moved.find("S1 D0"); at != std::string::npos; at = moved.find("S1 D0", at + 1))
        ++lines;
    // A move that is carried out lists the system three times, against once for a refused one.
    EXPECT_EQ(lines, 3u) << moved;
    EXPECT_NE(moved.find("A A0000000000000000000000000000001"), std::string::npos) << moved;
}

TEST_F(ReorderTest, universeMovesChangeOnlyTheUniverseList)
{
    system1().addGroup(groupId(1), "G");
    // Replaces the universe list with bare entries that hold only an ID. D and X are left out, so
    // D serves as a plug-in that exists but is not listed.
    auto reset = [this](bool withGroup)
    {
        rig->config.universalPluginList_.removeAllChildren(nullptr);
        for (char n : std::string(withGroup ? "AGBC" : "ABC"))
        {
            juce::ValueTree entry(n == 'G' ? Ids::group : Ids::plugin);
            if (n == 'G')
                entry.setProperty(Ids::groupID, TreeIds::text(groupId(1)), nullptr);
            else
                entry.setProperty(Ids::pluginID, TreeIds::text(id(n)), nullptr);
            rig->config.universalPluginList_.appendChild(entry, nullptr);
        }
    };
    auto plugin = [this](char n) { return rig->config.getPlugin(id(n)); };
    // Taken after the group was added, so G's node is part of the order that must still be there
    // at the end.
    const std::string systemNodes = childNames(system1().getTree());
    const std::string systemPlugins = pluginList(system1());

    reset(false);
    rig->config.movePluginAfter(plugin('A'), plugin('B'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "B,A,C");
    reset(false);
    rig->config.movePluginBefore(plugin('C'), plugin('B'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,C,B");
    reset(false);
    rig->config.movePluginBefore(plugin('C'), plugin('A'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "C,A,B");
    reset(false);
    rig->config.movePluginAfter(plugin('A'), plugin('C'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "B,C,A");

    reset(true);
    rig->config.moveGroupAfterPlugin(groupId(1), id('C'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,B,C,G");
    reset(true);
    rig->config.moveGroupBeforePlugin(groupId(1), id('A'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "G,A,B,C");
    reset(true);
    // G already stands directly before B, so the order stays as it was.
    rig->config.moveGroupBeforePlugin(groupId(1), id('B'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,G,B,C");

    // Refused: onto itself, a null plug-in, an entry that is not listed, a missing group.
    reset(true);
    // One check covers all six calls, since each must leave A,G,B,C untouched. Group 7 was never
    // added, and D has no entry here.
    rig->config.movePluginAfter(plugin('B'), plugin('B'));
    rig->config.movePluginAfter(plugin('A'), nullptr);
    rig->config.movePluginBefore(nullptr, plugin('A'));
    rig->config.movePluginAfter(plugin('A'), plugin('D'));
    rig->config.moveGroupAfterPlugin(groupId(7), id('C'));
    rig->config.moveGroupAfterPlugin(groupId(1), id('D'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,G,B,C");

    // The systems' lists and nodes never moved.
    EXPECT_EQ(childNames(system1().getTree()), systemNodes);
    EXPECT_EQ(pluginList(system1()), systemPlugins);

    // An empty or missing list: nothing to move.
    rig->config.universalPluginList_.removeAllChildren(nullptr);
    // Both plug-ins still exist in S1; the move must not create entries for them.
    rig->config.movePluginAfter(plugin('A'), plugin('B'));
    EXPECT_EQ(rig->config.universalPluginList_.getNumChildren(), 0);
}

TEST_F(ReorderTest, removingFromTheUniverseListTakesOnlyThatPluginsEntry)
{
    system1().addGroup(groupId(1), "G");
    juce::ValueTree entry(Ids::group);
    entry.setProperty(Ids::groupID, TreeIds::text(groupId(1)), nullptr);
    // Adding a group to a system puts no entry in the universe list, so the test inserts one
    // itself.
    rig->config.universalPluginList_.addChild(entry, 1, nullptr);
    ASSERT_EQ(childNames(rig->config.universalPluginList_), "A,G,B,C,D,X");

    rig->config.removeFromUniveralPluginList(id('B'));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,G,C,D,X");
    // B's entry is already gone, so a second removal changes nothing.
    rig->config.removeFromUniveralPluginList(id('B'));
    // The same digits as the group's ID, but as a plug-in ID: G's entry must stay, because it
    // holds them under groupID.
    rig->config.removeFromUniveralPluginList(PluginID::fromString(groupId(1).toString()));
    EXPECT_EQ(childNames(rig->config.universalPluginList_), "A,G,C,D,X");
}

TEST_F(ReorderTest, systemsMoveInTheListAndAmongTheRootsChildren)
{
    struct Case
    {
        bool after;
        int moved, target;
        const char* expected;
    };
    // System 7 does not exist; it appears once as the target and once as the moved system, and
    // both moves are refused.
    const Case cases[] = {
        {true, 1, 3, "S2,S3,S1"}, {false, 3, 1, "S3,S1,S2"}, {false, 1, 3, "S2,S1,S3"},
        {true, 3, 1, "S1,S3,S2"}, {true, 2, 2, "S1,S2,S3"},  {false, 1, 2, "S1,S2,S3"},
        {true, 1, 7, "S1,S2,S3"}, {false, 7, 1, "S1,S2,S3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.after ? "after " : "before ") << c.moved << " " << c.target);
        fresh();
        const auto moved = ModelRig::deviceId(c.moved);
        const auto target = ModelRig::deviceId(c.target);
        if (c.after)
            rig->config.moveDeviceAfter(moved, target);
        else
            rig->config.moveDeviceBefore(moved, target);
        EXPECT_EQ(systemList(), c.expected);
        // Two other nodes come before the systems under the root, so the system at list index 0 is
        // child 2; a move must keep that offset.
        EXPECT_EQ(childNames(rig->config.tree_),
                  std::string("meterScaling,universalPluginList,") + c.expected);
        EXPECT_EQ(pluginList(system1()), "A,B,C,D");
    }

    // A single system has nowhere to go.
    ModelRig single;
    single.config.addDevice(ModelRig::deviceId(1), "Only");
    single.config.moveDeviceAfter(ModelRig::deviceId(1), ModelRig::deviceId(2));
    // The two fixed nodes and the one system: the refused move neither dropped nor doubled a node.
    EXPECT_EQ(single.config.tree_.getNumChildren(), 3);
}
