/*
 * Builds a configuration of two systems, adds plug-ins to them by small numbers, joins those into
 * groups and links, and compares the outcome with orders written out by hand. Membership exists in
 * two places, the live member list and the plugin child nodes of the value tree, and many checks
 * read both because a change has to reach the two alike. Links may span systems and hold other
 * links, so removing one plug-in can set off a chain of further removals. Raw pointers to a
 * plug-in, group or link are good only until it is removed; after a removal the tests look things
 * up again by id.
 */
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/Group.h"
#include "bridge/core/LinkedPlugin.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "metering/MeterTypes.h"
#include "testing/ForkedChild.h"

// Groups (also made by name) and linked plug-ins: their nodes, names and meters, and that
// neither ever keeps a plug-in that has gone or shows a plug-in twice.

using model_test::ModelRig;

namespace
{
// The number ends up in the last digits after a B0 prefix: groupId(1) is
// B0000000000000000000000000000001, the text the first test expects in the node.
GroupID groupId(int n)
{
    return GroupID::fromString(ModelRig::hex(0xB0, n));
}

// Keeps the order of the group's list, so a comparison with the result checks the order as well as
// the membership.
std::vector<std::string> memberNames(const Group& group)
{
    std::vector<std::string> names;
    for (auto* plugin : group.getPlugins())
        names.push_back(plugin->getName());
    return names;
}

// A link keeps its members in its group source, the object that also meters them, so the names are
// read through that.
std::vector<std::string> memberNames(const LinkedPlugin& linked)
{
    std::vector<std::string> names;
    for (auto* plugin : linked.getGroupSource()->getMembers())
        names.push_back(plugin->getName());
    return names;
}

// Goes by node type because a link's node has other children too: a new link of two members has
// three children, the third being its meterColor. Order and duplicates are kept, so a doubled
// reference shows up in a comparison.
std::vector<PluginID> referenceIds(const juce::ValueTree& node)
{
    std::vector<PluginID> ids;
    for (const auto& child : node)
        if (child.hasType(Ids::plugin))
            ids.push_back(TreeIds::read<PluginID>(child, Ids::pluginID));
    return ids;
}

// GoogleTest makes a new fixture for each test, so every test starts with two empty systems and
// can use the same small numbers again.
class GroupsAndLinksTest : public ::testing::Test
{
protected:
    GroupsAndLinksTest()
    {
        QVRColours::initMeterColors();
        rig.config.addDevice(ModelRig::deviceId(1), "Stage");
        rig.config.addDevice(ModelRig::deviceId(2), "Booth");
    }

    // Dereferences without a check, so n must be a system that is present at that moment. Once the
    // removal test has taken system 1 out, it asks only for system 2.
    Device& device(int n) { return *rig.config.getDevice(ModelRig::deviceId(n)); }
    // Null both for an id that is not found and for a plug-in that is not a link, since
    // dynamic_cast passes a null pointer through. Tests compare the result with null to see that a
    // link was dissolved.
    LinkedPlugin* linked(const PluginID& id) { return dynamic_cast<LinkedPlugin*>(rig.config.getPlugin(id)); }

    // Reads every member of every group and linked plug-in: a member that is gone would be
    // a use after free that AddressSanitizer reports.
    size_t readEveryMember()
    {
        // The sum makes every member's name and level source really be read. A member counts once
        // for each group or link that holds it, and the total is zero when none of them has
        // members.
        size_t total = 0;
        for (const auto& id : rig.config.getGroups())
            for (auto* member : rig.config.getGroup(id)->getPlugins())
                total += member->getName().size() + member->getLevelSource()->getNumChannels();
        // Links sit among the ordinary plug-ins of their system; the isLinkedPlugin test is what
        // makes the static_cast valid.
        for (const auto& dev : rig.config.devices_)
            for (const auto& plugin : dev->getPluginObjects())
                if (plugin->isLinkedPlugin())
                    for (auto* member : static_cast<LinkedPlugin&>(*plugin).getGroupSource()->getMembers())
                        total += member->getName().size() + member->getLevelSource()->getNumChannels();
        return total;
    }

    ModelRig rig;
};
} // namespace

// The name passed to addGroup counts only when a new node is made. An id already in use, or a
// stored node with that id, keeps its own name, so "Other" and "Given" are both dropped.
TEST_F(GroupsAndLinksTest, addGroupMakesANodeOrAdoptsAStoredOne)
{
    device(1).addGroup(groupId(1), "Drums");
    ASSERT_NE(rig.config.getGroup(groupId(1)), nullptr);
    // A ValueTree is a handle on shared data, so this one follows later changes: the last check of
    // the test reads the new name "Kit" through it.
    auto node = rig.config.getGroup(groupId(1))->getTree();
    EXPECT_EQ(node.getParent(), device(1).getTree());
    // Comparing the whole text fixes the order of the properties and the upper-case id as well as
    // the values.
    EXPECT_EQ(
        node.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
        "<group groupID=\"B0000000000000000000000000000001\" groupName=\"Drums\" groupIsVisible=\"1\"/>");

    // The same id again changes nothing.
    device(1).addGroup(groupId(1), "Other");
    EXPECT_EQ(device(1).getGroups().size(), 1u);
    EXPECT_EQ(rig.config.getGroup(groupId(1))->getName(), "Drums");

    // A node read from a document is taken as it is: its name wins, its references stay.
    auto stored = juce::ValueTree::fromXml(
        "<group groupID=\"b0000000000000000000000000000002\" "
        "groupName=\"Stored\" groupIsVisible=\"0\"><plugin pluginID=\"X\"/></group>");
    // The node has to be in the system's tree before addGroup looks for it. Its id is in lower
    // case, so adopting it needs ids compared by value and not as text.
    device(2).getTree().appendChild(stored, nullptr);
    device(2).addGroup(groupId(2), "Given");
    // Equality of ValueTrees means the same underlying node, so an equal copy would fail here.
    EXPECT_EQ(rig.config.getGroup(groupId(2))->getTree(), stored);
    EXPECT_EQ(rig.config.getGroup(groupId(2))->getName(), "Stored");
    // The reference "X" matches no plug-in and is kept all the same.
    EXPECT_EQ(stored.getNumChildren(), 1);
    EXPECT_EQ(rig.config.getGroups(), (std::vector<GroupID>{groupId(1), groupId(2)}));
    EXPECT_EQ(rig.config.getGroup(groupId(3)), nullptr);

    rig.config.getGroup(groupId(1))->setName("Kit");
    EXPECT_EQ(node[Ids::groupName].toString(), "Kit");
}

TEST_F(GroupsAndLinksTest, membersJoinOnceAndLeaveWithTheirReferences)
{
    device(1).addGroup(groupId(1), "G");
    Group& group = *rig.config.getGroup(groupId(1));
    Plugin* kick = rig.addPlugin(1, 1, "Kick");
    Plugin* snare = rig.addPlugin(2, 2, "Snare");
    EXPECT_TRUE(group.addPlugin(kick));
    EXPECT_FALSE(group.addPlugin(kick));
    EXPECT_FALSE(group.addPlugin(nullptr));
    EXPECT_TRUE(group.addPlugin(snare)); // a plug-in of another system
    EXPECT_EQ(referenceIds(group.getTree()),
              (std::vector<PluginID>{ModelRig::pluginId(1), ModelRig::pluginId(2)}));

    // False means that the group or the plug-in itself is unknown. A known plug-in that is merely
    // no member gives true, as the end of the test shows.
    EXPECT_FALSE(rig.config.removePluginFromGroup(ModelRig::pluginId(1), groupId(9)));
    EXPECT_FALSE(rig.config.removePluginFromGroup(ModelRig::pluginId(9), groupId(1)));
    // Two references side by side both go.
    juce::ValueTree extra(Ids::plugin);
    // Makes the references 1, 1, 2. Removing by a rising index would skip the second one, because
    // it slides into the place of the first; only 2 may be left.
    extra.setProperty(Ids::pluginID, TreeIds::text(ModelRig::pluginId(1)), nullptr);
    group.getTree().addChild(extra, 1, nullptr);
    EXPECT_TRUE(rig.config.removePluginFromGroup(ModelRig::pluginId(1), groupId(1)));
    EXPECT_EQ(memberNames(group), std::vector<std::string>{"Snare"});
    EXPECT_EQ(referenceIds(group.getTree()), std::vector<PluginID>{ModelRig::pluginId(2)});
    EXPECT_NE(rig.config.getPlugin(ModelRig::pluginId(1)), nullptr); // the plug-in stays
    // A plug-in that is no member: true, nothing changes.
    EXPECT_TRUE(rig.config.removePluginFromGroup(ModelRig::pluginId(1), groupId(1)));
    EXPECT_EQ(group.getTree().getNumChildren(), 1);
}

// The cases share one group, and each starts from the order the case before it left, so they can't
// be reordered or run alone.
TEST_F(GroupsAndLinksTest, aMemberMovedWithinItsGroupMovesInTheListAndAmongTheReferences)
{
    device(1).addGroup(groupId(1), "Kit");
    Group& group = *rig.config.getGroup(groupId(1));
    for (int n = 1; n <= 3; ++n)
        group.addPlugin(rig.addPlugin(1, n, "P" + std::to_string(n)));
    const auto ids = [](std::initializer_list<int> ns)
    {
        std::vector<PluginID> out;
        for (int n : ns)
            out.push_back(ModelRig::pluginId(n));
        return out;
    };
    // moves is the expected return value, and order is the state after the call, also when the
    // call is refused.
    struct Case
    {
        const char* what;
        int moved, target;
        bool after, moves;
        std::vector<PluginID> order;
    };
    // From 1, 2, 3: moving 1 after 3 gives 2, 3, 1; moving 1 before 2 gives 1, 2, 3 again; moving
    // 2 after 3 gives 1, 3, 2. The last three cases return false and leave that order. Number 9 is
    // never added.
    const Case cases[] = {
        {"first after last", 1, 3, true, true, ids({2, 3, 1})},
        {"last before first", 1, 2, false, true, ids({1, 2, 3})},
        {"after its own successor", 2, 3, true, true, ids({1, 3, 2})},
        {"onto itself", 2, 2, true, false, ids({1, 3, 2})},
        {"a plug-in that is no member", 9, 1, false, false, ids({1, 3, 2})},
        {"before one that is no member", 1, 9, false, false, ids({1, 3, 2})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool moved =
            c.after ? group.movePluginAfter(ModelRig::pluginId(c.moved), ModelRig::pluginId(c.target))
                    : group.movePluginBefore(ModelRig::pluginId(c.moved), ModelRig::pluginId(c.target));
        EXPECT_EQ(moved, c.moves);
        std::vector<PluginID> members;
        for (auto* p : group.getPlugins())
            members.push_back(p->getID());
        // The list and the references are checked separately, since a move applied to only one of
        // them would leave the stored order different from the one in use.
        EXPECT_EQ(members, c.order);
        EXPECT_EQ(referenceIds(group.getTree()), c.order);
    }
}

TEST_F(GroupsAndLinksTest, groupByNameTakesInThePluginsWhoseNamesBeginWithTheGroupsName)
{
    struct Case
    {
        const char* groupName;
        std::vector<std::string> members;
    };
    int next = 0;
    // Only "Drums" goes to system 2, which is why it comes last when a group takes every plug-in
    // in system order. "drum 3" shows that the comparison minds upper and lower case.
    for (auto name : {"Drum 1", "Drums", "drum 3", "Bass"})
        rig.addPlugin(name == std::string("Drums") ? 2 : 1, ++next, name);
    device(1).addGroup(groupId(1), "Drum");
    device(2).addGroup(groupId(2), "Dr");
    device(2).addGroup(groupId(3), "");
    device(1).addGroup(groupId(4), "Vox");

    // An empty name fills every group, each by its own name, and not just the group whose name is
    // empty. That group takes everything, because every name begins with the empty text.
    rig.config.groupByName("");
    const Case cases[] = {
        {"Drum", {"Drum 1", "Drums"}},
        {"Dr", {"Drum 1", "Drums"}},
        {"", {"Drum 1", "drum 3", "Bass", "Drums"}}, // every plug-in, systems in order
        {"Vox", {}},
    };
    // The cases stand in the order of the group numbers, so case i belongs to group i + 1.
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(cases[i].groupName);
        const Group& group = *rig.config.getGroup(groupId(i + 1));
        EXPECT_EQ(group.getName(), cases[i].groupName);
        EXPECT_EQ(memberNames(group), cases[i].members);
        EXPECT_EQ(group.getTree().getNumChildren(), static_cast<int>(cases[i].members.size()));
    }

    // Grouping again adds nothing twice; grouping by a name touches only groups of exactly
    // that name.
    rig.addPlugin(2, 200, "Vocals");
    rig.addPlugin(2, 201, "Drum 4");
    rig.config.groupByName("Vox");
    EXPECT_EQ(memberNames(*rig.config.getGroup(groupId(1))), (std::vector<std::string>{"Drum 1", "Drums"}));
    EXPECT_TRUE(memberNames(*rig.config.getGroup(groupId(4))).empty()); // "Vocals" does not begin with "Vox"
    rig.config.groupByName("Drum");
    EXPECT_EQ(memberNames(*rig.config.getGroup(groupId(1))),
              (std::vector<std::string>{"Drum 1", "Drums", "Drum 4"}));
    // "Drum 4" begins with "Dr" too, but the call named "Drum", so this group was not filled
    // again.
    EXPECT_EQ(memberNames(*rig.config.getGroup(groupId(2))), (std::vector<std::string>{"Drum 1", "Drums"}));
}

// The expected names behave as if a slash is put in only once there is text before it: "" and "B"
// give "B", while "A", "" and "C" give "A//C", as the empty name in the middle still brings its
// slash.
TEST_F(GroupsAndLinksTest, aLinkedPluginIsNamedAfterItsMembers)
{
    struct Case
    {
        std::vector<std::string> names;
        std::string expected;
    };
    const Case cases[] = {
        {{"Kick", "Snare"}, "Kick/Snare"}, {{"", "B"}, "B"}, {{"A", "", "C"}, "A//C"},
        {{"Ünïcode", "Ω"}, "Ünïcode/Ω"},   {{"", ""}, ""},
    };
    // Counts on across the cases, because all of them add to the same system and a plug-in id can
    // be used only once.
    int next = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        std::vector<Plugin*> members;
        for (const auto& name : c.names)
            members.push_back(rig.addPlugin(1, ++next, name));
        // A link is made from exactly two plug-ins; further members join one at a time afterwards.
        const auto id = rig.config.addLinkedPlugin(ModelRig::deviceId(1), members[0], members[1]);
        ASSERT_FALSE(id.isNull());
        LinkedPlugin* link = linked(id);
        for (size_t i = 2; i < members.size(); ++i)
            rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(1), link, members[i]);
        // The name made from the first two stays; an empty name is rebuilt from all.
        link->setName("");
        EXPECT_EQ(link->getName(), c.expected);
    }
}

TEST_F(GroupsAndLinksTest, linkingKickAndSnareMakesAPluginGroupNodeAndAUniverseEntry)
{
    Plugin* kick = rig.addPlugin(1, 1, "Kick");
    Plugin* snare = rig.addPlugin(2, 2, "Snare");
    Plugin* hat = rig.addPlugin(1, 3, "Hat");
    // Taken after the three plug-ins are in, so the link's entry must land at exactly this index.
    const int universeBefore = rig.config.universalPluginList_.getNumChildren();

    // System 7 was never added, so no link is made and the id is null.
    EXPECT_TRUE(rig.config.addLinkedPlugin(ModelRig::deviceId(7), kick, snare).isNull());
    const auto id = rig.config.addLinkedPlugin(ModelRig::deviceId(1), kick, snare);
    ASSERT_FALSE(id.isNull());
    LinkedPlugin* link = linked(id);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isLinkedPlugin());
    EXPECT_EQ(link->getName(), "Kick/Snare");
    EXPECT_EQ(device(1).getPlugins().back(), id);

    const auto node = link->getTree();
    std::cout << node.toXmlString().toStdString().substr(0, 700) << "...\n";
    EXPECT_TRUE(node.hasType(Ids::pluginGroup));
    EXPECT_EQ(node.getParent(), device(1).getTree());
    // Two references first, then the colour node at index 2, which the checks below rely on.
    ASSERT_EQ(node.getNumChildren(), 3);
    EXPECT_EQ(referenceIds(node), (std::vector<PluginID>{ModelRig::pluginId(1), ModelRig::pluginId(2)}));
    EXPECT_TRUE(node.getChild(2).hasType(Ids::meterColor));
    EXPECT_TRUE(compare(node.getChild(2), std::get<2>(QVRColours::gradientDefinitions_.at(0))));
    EXPECT_EQ(static_cast<int>(node[Ids::pluginChannelFormat]), 1);
    // Positions 0 and 11 fix the order in which the properties are written, not only that they
    // exist.
    EXPECT_EQ(node.getPropertyName(0), Ids::pluginID);
    EXPECT_EQ(node.getPropertyName(11), Ids::pluginMuted);
    EXPECT_EQ(rig.config.universalPluginList_.getNumChildren(), universeBefore + 1);
    EXPECT_EQ(
        TreeIds::read<PluginID>(rig.config.universalPluginList_.getChild(universeBefore), Ids::pluginID), id);

    // The linked source starts like a plug-in's: hold times from the settings, the system's
    // meter type on every channel.
    auto* source = link->getGroupSource();
    EXPECT_EQ(source->peakHoldSamples, 144000u);
    EXPECT_EQ(source->channels[40].meterTypes, 2u);
    EXPECT_EQ(link->getBallisticsType(), 1u);

    // A third member keeps the name until the name is emptied.
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(1), link, hat);
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(1), link, hat); // already a member
    EXPECT_EQ(link->getName(), "Kick/Snare");
    EXPECT_EQ(referenceIds(node).size(), 3u);
    EXPECT_EQ(link->getGroupSource()->getNumPlugins(), 3);
    // A given name replaces the generated one. Setting an empty name drops it and builds a new one
    // from the present members, which is when "Hat" first appears.
    link->setName("Kit");
    EXPECT_EQ(link->getName(), "Kit");
    link->setName("");
    EXPECT_EQ(link->getName(), "Kick/Snare/Hat");

    // The linked plug-in must belong to the named system.
    Plugin* bass = rig.addPlugin(2, 4, "Bass");
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(2), link, bass);
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(1), kick, bass); // not a linked plug-in
    EXPECT_EQ(link->getGroupSource()->getNumPlugins(), 3);
}

TEST_F(GroupsAndLinksTest, aLinkedMeterShowsItsMembersChannelsInterleavedWithTheirNames)
{
    Plugin* left = rig.addPlugin(1, 1, "Left");
    Plugin* right = rig.addPlugin(2, 2, "Right");
    left->setAudioChannelSetFormat(kFormat_Stereo);
    right->setAudioChannelSetFormat(kFormat_Stereo);
    LinkedPlugin* link = linked(rig.config.addLinkedPlugin(ModelRig::deviceId(1), left, right));
    ASSERT_NE(link, nullptr);

    // The format stays that of the stereo members although the link has four channels.
    EXPECT_EQ(link->getAudioChannelSetFormat(), kFormat_Stereo);
    const juce::String first(getChannelName(kFormat_Stereo, 0));
    const juce::String second(getChannelName(kFormat_Stereo, 1));
    // Channels are ordered by channel first and by member second: with two members, channel c of
    // the link is channel c / 2 of member c % 2. That gives Left 0, Right 0, Left 1, Right 1, so
    // each name comes twice in a row.
    const juce::String expected[] = {first, first, second, second};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(link->getChannelName(c), expected[c]) << c;

    // Left's channel 1 must show up as channel 2 of the link and Right's channel 0 as channel 1.
    // Different levels make a swap visible.
    left->getLevelSource()->setLevels(0.02f, 1, -8.0f, -8.0f, MeterTypes::kSamplePeak);
    right->getLevelSource()->setLevels(0.02f, 0, -3.0f, -3.0f, MeterTypes::kSamplePeak);
    EXPECT_EQ(link->getLevelSource()->getNumChannels(), 4u);
    EXPECT_FLOAT_EQ(link->getLevelSource()->getLevel(1, 2), -3.0f);
    EXPECT_FLOAT_EQ(link->getLevelSource()->getLevel(2, 2), -8.0f);
}

TEST_F(GroupsAndLinksTest, aStoredPluginGroupNodeIsAdoptedAndAnIdInUseIsRefused)
{
    Plugin* a = rig.addPlugin(1, 1, "A");
    Plugin* b = rig.addPlugin(1, 2, "B");
    auto stored = juce::ValueTree::fromXml("<pluginGroup pluginID=\"C0000000000000000000000000000001\" "
                                           "pluginName=\"Pair\" pluginIsVisible=\"0\">"
                                           "<plugin pluginID=\"A0000000000000000000000000000001\"/><plugin "
                                           "pluginID=\"A0000000000000000000000000000002\"/>"
                                           "</pluginGroup>");
    device(1).getTree().appendChild(stored, nullptr);
    const auto id = PluginID::fromString("C0000000000000000000000000000001");
    // The id is passed in here, and it matches the stored node, so that node is taken over with
    // its name "Pair" instead of a generated "A/B".
    EXPECT_EQ(device(1).addLinkedPlugin(id, a, b), id);
    EXPECT_EQ(rig.config.getPlugin(id)->getTree(), stored);
    EXPECT_EQ(rig.config.getPlugin(id)->getName(), "Pair");
    EXPECT_EQ(stored.getNumChildren(), 2); // nothing added to a stored node

    // The whole tree is kept as text to show that a refused call leaves no half-made node behind.
    // The first id refused belongs to plug-in B, the second to the link just made.
    const auto before = device(1).getTree().toXmlString();
    EXPECT_TRUE(device(1).addLinkedPlugin(ModelRig::pluginId(2), a, b).isNull());
    EXPECT_TRUE(device(1).addLinkedPlugin(id, a, b).isNull());
    EXPECT_EQ(device(1).getTree().toXmlString(), before);
}

TEST_F(GroupsAndLinksTest, aPluginIsNeverLinkedWithItself)
{
    Plugin* a = rig.addPlugin(1, 1, "A");
    Plugin* b = rig.addPlugin(1, 2, "B");
    Plugin* c = rig.addPlugin(2, 3, "C");
    Plugin* d = rig.addPlugin(2, 4, "D");
    // The calls run in a forked child whose trace output comes back as text. A failed GoogleTest
    // check there would not reach this process, so the child gathers its results in ok and reports
    // failure through its exit code.
    const auto trace = testing_support::traceOf(
        [&]
        {
            auto& config = rig.config;
            const DeviceID s1 = ModelRig::deviceId(1);
            const DeviceID s2 = ModelRig::deviceId(2);
            bool ok = config.addLinkedPlugin(s1, a, a).isNull();
            auto* ab = dynamic_cast<LinkedPlugin*>(config.getPlugin(config.addLinkedPlugin(s1, a, b)));
            auto* cd = dynamic_cast<LinkedPlugin*>(config.getPlugin(config.addLinkedPlugin(s2, c, d)));
            // Later uses of ab and cd as pointers stand behind ok, so a link that failed to be
            // made ends in the exit code and not in a null dereference.
            ok = ok && ab != nullptr && cd != nullptr;
            // Directly, and through another linked plug-in.
            ok = ok && config.addLinkedPlugin(s1, ab, a).isNull();
            ok = ok && config.addLinkedPlugin(s1, b, ab).isNull();
            config.addPluginToLinkedPlugin(s1, ab, ab);
            ok = ok && ab->getGroupSource()->getNumPlugins() == 2;
            // A linked plug-in inside another is fine; the cycle back is refused.
            auto* abcd = dynamic_cast<LinkedPlugin*>(config.getPlugin(config.addLinkedPlugin(s2, ab, cd)));
            ok = ok && abcd != nullptr && abcd->getLevelSource()->getNumChannels() == 4;
            // abcd already holds ab and cd, so taking it into either would close a loop, and
            // reading a level would never come to an end.
            config.addPluginToLinkedPlugin(s1, ab, abcd);
            config.addPluginToLinkedPlugin(s2, cd, abcd);
            // Two links sharing a member would show it twice.
            config.addPluginToLinkedPlugin(s2, abcd, a);
            // The adding call gives no result that is used here, so the unchanged member counts
            // show the refusals. The references are counted as well, in case a refused member had
            // still left one in the tree.
            ok = ok && ab->getGroupSource()->getNumPlugins() == 2 &&
                 cd->getGroupSource()->getNumPlugins() == 2 && abcd->getGroupSource()->getNumPlugins() == 2;
            ok = ok && referenceIds(ab->getTree()).size() == 2 && referenceIds(abcd->getTree()).size() == 2;
            // Reading through the nesting ends.
            ok = ok && abcd->getLevelSource()->getLevel(3, 2) == -100.0f;
            // _exit leaves at once, without running the exit handlers and static destructors the
            // child inherited from the test process.
            if (!ok)
                _exit(4);
        });
    EXPECT_EQ(trace.find("<trace child failed"), std::string::npos) << trace;
    size_t refusals = 0;
    for (auto at = trace.find("refused"); at != std::string::npos; at = trace.find("refused", at + 1))
        ++refusals;
    // One for a with itself, two for ab with its own member a or b, one for ab into itself, two
    // for abcd into ab and cd, and one for a into abcd.
    EXPECT_EQ(refusals, 7u) << trace;
}

TEST_F(GroupsAndLinksTest, removingAPluginLeavesNoGroupOrLinkHoldingIt)
{
    Plugin* kick = rig.addPlugin(1, 1, "Kick");
    Plugin* snare = rig.addPlugin(1, 2, "Snare");
    Plugin* tom = rig.addPlugin(2, 3, "Tom");
    Plugin* hat = rig.addPlugin(2, 4, "Hat");
    device(1).addGroup(groupId(1), "");
    // Runs before any link exists, so this group holds just the four plain plug-ins.
    rig.config.groupByName(""); // every plug-in joins
    // A pair of another system (dissolved when kick goes), a trio that keeps two, and a
    // link of the pair with a plug-in (dissolved once the pair is gone).
    const auto pairId = rig.config.addLinkedPlugin(ModelRig::deviceId(2), kick, tom);
    const auto trioId = rig.config.addLinkedPlugin(ModelRig::deviceId(2), hat, kick);
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(2), linked(trioId), snare);
    const auto nestId = rig.config.addLinkedPlugin(ModelRig::deviceId(1), linked(pairId), snare);
    device(2).addGroup(groupId(2), "Links");
    rig.config.getGroup(groupId(2))->addPlugin(linked(pairId));
    rig.config.getGroup(groupId(2))->addPlugin(linked(trioId));
    ASSERT_EQ(rig.config.getGroup(groupId(1))->getPlugins().size(), 4u);
    EXPECT_GT(readEveryMember(), 0u);

    // A weak reference turns null when its object is deleted, so it proves that the plug-in's
    // source is destroyed and not just taken off the lists. The kick pointer itself must not be
    // used after the removal.
    juce::WeakReference<LevelMeterSource> kickSource = kick->getLevelSource();
    EXPECT_TRUE(device(1).removePlugin(ModelRig::pluginId(1)));
    EXPECT_EQ(kickSource.get(), nullptr);

    // A link needs two members. Without Kick the pair has only Tom and is dissolved; that leaves
    // the nested link with only Snare, so it goes too. The trio still has Hat and Snare and stays.
    EXPECT_EQ(rig.config.getPlugin(pairId), nullptr);
    EXPECT_EQ(rig.config.getPlugin(nestId), nullptr);
    ASSERT_NE(linked(trioId), nullptr);
    EXPECT_EQ(memberNames(*linked(trioId)), (std::vector<std::string>{"Hat", "Snare"}));
    EXPECT_EQ(referenceIds(linked(trioId)->getTree()),
              (std::vector<PluginID>{ModelRig::pluginId(4), ModelRig::pluginId(2)}));
    EXPECT_EQ(linked(trioId)->getName(), "Hat/Kick"); // a given name is never replaced
    EXPECT_EQ(memberNames(*rig.config.getGroup(groupId(1))),
              (std::vector<std::string>{"Snare", "Tom", "Hat"}));
    EXPECT_EQ(referenceIds(rig.config.getGroup(groupId(1))->getTree()).size(), 3u);
    // The dissolved pair has to leave its group as well; only the trio remains there.
    EXPECT_EQ(rig.config.getGroup(groupId(2))->getPlugins().size(), 1u);
    EXPECT_GT(readEveryMember(), 0u);
    EXPECT_FALSE(TreeIds::findChild(device(2).getTree(), Ids::pluginID, pairId).isValid());

    // A system's removal takes its plug-ins out of the other system's links and groups.
    rig.config.removeDevice(ModelRig::deviceId(1));
    EXPECT_EQ(rig.config.getPlugin(trioId), nullptr); // Hat alone is left: dissolved
    // Group 1 belonged to system 1 and went with it. Group 2 stays but is empty, as the trio lost
    // Snare and was dissolved.
    EXPECT_EQ(rig.config.getGroups(), std::vector<GroupID>{groupId(2)});
    EXPECT_TRUE(rig.config.getGroup(groupId(2))->getPlugins().empty());
    EXPECT_EQ(device(2).getPlugins(), (std::vector<PluginID>{ModelRig::pluginId(3), ModelRig::pluginId(4)}));
    // Zero because no link is left and the one remaining group has no members.
    EXPECT_EQ(readEveryMember(), 0u);
    rig.config.addDevice(ModelRig::deviceId(1), "Stage");
}

TEST_F(GroupsAndLinksTest, removingAnIdTheSystemDoesNotHoldStillTakesItOutOfItsLinks)
{
    Plugin* a = rig.addPlugin(1, 1, "A");
    Plugin* b = rig.addPlugin(1, 2, "B");
    Plugin* c = rig.addPlugin(2, 3, "C");
    const auto trio = rig.config.addLinkedPlugin(ModelRig::deviceId(1), a, b);
    rig.config.addPluginToLinkedPlugin(ModelRig::deviceId(1), linked(trio), c);
    // Plug-in 3 belongs to system 2, so system 1 has nothing to remove and returns false, yet its
    // own link still drops C. The plug-in stays where it lives.
    EXPECT_FALSE(device(1).removePlugin(ModelRig::pluginId(3)));
    EXPECT_EQ(memberNames(*linked(trio)), (std::vector<std::string>{"A", "B"}));
    EXPECT_NE(rig.config.getPlugin(ModelRig::pluginId(3)), nullptr);

    // Links and groups across systems, both ways, unravel cleanly when the whole
    // configuration goes at the end of the test (AddressSanitizer watches).
    device(1).addGroup(groupId(1), "G");
    rig.config.getGroup(groupId(1))->addPlugin(c);
    device(2).addGroup(groupId(2), "H");
    rig.config.getGroup(groupId(2))->addPlugin(a);
    // Accepted because C left the trio above; with C still inside, the new link would show it
    // twice and be refused.
    ASSERT_FALSE(rig.config.addLinkedPlugin(ModelRig::deviceId(2), linked(trio), c).isNull());
}
