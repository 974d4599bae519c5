// The group strip: members in step with the group, their places, drops that join the group or
// are refused, and a member move that the model keeps.

#include <gtest/gtest.h>

#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/GroupTestSupport.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "foundation/Ids.h"

using namespace view_test;

TEST(MeterGroupTest, membersFollowTheGroup)
{
    GroupRig rig;
    auto strip = rig.make();
    ChangeCounter changes;
    strip->addChangeListener(&changes);
    EXPECT_EQ(GroupRig::shown(*strip), (std::vector<PluginID>{rig.kick->getID(), rig.snare->getID()}));
    EXPECT_EQ(strip->getHeader()->label.getText(), "Drums");

    // Joining: the group node's new reference adds a member at once and announces it.
    rig.group->addPlugin(rig.hat);
    EXPECT_EQ(GroupRig::shown(*strip).back(), rig.hat->getID());
    strip->dispatchPendingMessages();
    EXPECT_EQ(changes.count, 1);

    // A reference added to another group's node adds nothing here.
    rig.config.getDevice(ModelRig::deviceId(1))
        ->addGroup(GroupID::fromString("6000000000000000000000000000000B"), "Other");
    rig.config.getGroup(GroupID::fromString("6000000000000000000000000000000B"))->addPlugin(rig.bass);
    EXPECT_EQ(strip->getMembers().size(), 3u);

    // Leaving the group, and leaving the configuration.
    ASSERT_TRUE(rig.config.removePluginFromGroup(rig.snare->getID(), rig.groupId));
    EXPECT_EQ(GroupRig::shown(*strip), (std::vector<PluginID>{rig.kick->getID(), rig.hat->getID()}));
    strip->dispatchPendingMessages();
    EXPECT_EQ(changes.count, 2);
    rig.config.getDevice(ModelRig::deviceId(1))->removePlugin(rig.kick->getID());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return strip->getMembers().size() == 1; }));
    strip->dispatchPendingMessages();
    EXPECT_EQ(changes.count, 3);

    // The renamed group's label follows.
    rig.group->setName("Kit");
    EXPECT_EQ(strip->getHeader()->label.getText(), "Kit");

    // All members gone: the strip is as wide as an empty one.
    rig.config.getDevice(ModelRig::deviceId(1))->removePlugin(rig.hat->getID());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return strip->getMembers().empty(); }));
    EXPECT_EQ(strip->getWidthWithNoMeters(), 200);
    EXPECT_FLOAT_EQ(strip->channelWidthToMeterWidth(30.0f), 0.0f);
    strip->removeChangeListener(&changes);
}

TEST(MeterGroupTest, universeModeShowsMembersOnlyWhileTheUniverseListsAGroup)
{
    GroupRig rig;
    rig.settingsFile.set(ViewSettingKeys::sUseUniversalMeterComponent, true);
    auto strip = rig.make(true);
    EXPECT_TRUE(strip->getMembers().empty()); // no group entry in the universe list yet
    juce::ValueTree entry(Ids::group);
    entry.setProperty(Ids::groupID, juce::String(rig.groupId.toString()), nullptr);
    rig.config.universalPluginList_.appendChild(entry, nullptr);
    strip->rebuildUIElements();
    EXPECT_EQ(strip->getMembers().size(), 2u);
    // Plug-ins of other systems are welcome here.
    auto bass = rig.loose(2, rig.bass);
    EXPECT_TRUE(strip->isInterestedInDragSource(Source("MeterWithLabel", bass.get(), {10, 10})));
}

TEST(MeterGroupTest, headerAndMembersArePlacedSideBySide)
{
    GroupRig rig;
    auto strip = rig.make();
    const int spacing = getSpacingBetweenMeters(rig.settingsFile.settings);
    EXPECT_EQ(strip->getSpacing(), spacing);
    strip->channelWidth = 30;
    strip->updateFlexBoxes();
    EXPECT_EQ(strip->getHeaderBounds(), juce::Rectangle<int>(0, 0, 400, 30));
    const auto& m = strip->getMembers();
    EXPECT_EQ(m[0].meter->getBounds(), juce::Rectangle<int>(0, 30, 60, 330));            // stereo
    EXPECT_EQ(m[1].meter->getBounds(), juce::Rectangle<int>(60 + spacing, 30, 30, 330)); // mono
    EXPECT_FLOAT_EQ(strip->channelWidthToMeterWidth(30.0f), 90.0f + static_cast<float>(spacing));
    EXPECT_FLOAT_EQ(strip->meterWidthToChannelWidth(60.0f), 30.0f + 60.0f);
    EXPECT_EQ(strip->getMeterBounds(), m[1].meter->getBounds().toFloat());
    EXPECT_EQ(strip->getMeterBarBounds(), m[1].meter->getMeterBarBounds().translated(0.0f, 30.0f));

    // A wider spacing setting reaches the layout.
    rig.settingsFile.set(BridgeSettingKeys::sSpacingBetweenMeters, 3);
    strip->updateFlexBoxes();
    EXPECT_EQ(m[1].meter->getX(), 60 + getSpacingBetweenMeters(rig.settingsFile.settings));

    // Compact (a low view): no header, members from the top and every member compact.
    strip->compact = true;
    strip->setBounds(0, 0, 400, 250);
    EXPECT_FALSE(strip->getHeader()->isVisible());
    for (const auto& member : m)
    {
        EXPECT_TRUE(member.meter->compact);
        EXPECT_EQ(member.meter->getY(), 0);
        EXPECT_EQ(member.meter->getHeight(), 250);
    }

    // A tall strip: the header takes 2%.
    strip->compact = false;
    strip->setBounds(0, 0, 400, 2000);
    EXPECT_EQ(strip->getHeaderHeight(), 40);
    EXPECT_EQ(m[0].meter->getBounds(), juce::Rectangle<int>(0, 40, 60, 1960));
}

TEST(MeterGroupTest, dropsJoinTheGroupOrAreRefused)
{
    GroupRig rig;
    TestWindow window(800, 400);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    auto hat = rig.loose(1, rig.hat);
    auto kickOutside = rig.loose(1, rig.kick);
    auto bass = rig.loose(2, rig.bass);
    juce::Label stranger;

    struct Case
    {
        const char* what;
        juce::var description;
        juce::Component* source;
        bool interested, outlined;
    };
    const Case cases[] = {
        {"a plug-in strip of the system, not a member", "MeterWithLabel", hat.get(), true, true},
        {"a strip of a plug-in already a member", "MeterWithLabel", kickOutside.get(), false, false},
        {"a strip of another system (system column)", "MeterWithLabel", bass.get(), false, false},
        {"a member strip (moves within the group)", "MeterWithLabel", strip->getMembers()[0].meter.get(),
         true, false},
        {"a group drag", "MeterGroup", strip.get(), false, false},
        {"not a strip", "MeterWithLabel", &stranger, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        strip->itemDragExit(Source("", nullptr, {}));
        EXPECT_EQ(strip->isInterestedInDragSource(Source(c.description, c.source, {10, 100})), c.interested);
        EXPECT_EQ(strip->isDropAccepted(), c.outlined);
        // The teal outline shows while a joining strip is over the group.
        const auto image = widget_test::render(*strip);
        // (right of the members, which cover the outline where they stand)
        EXPECT_EQ(image.getPixelAt(strip->getWidth() - 2, 200) == juce::Colour(juce::Colours::teal),
                  c.outlined);
    }
    strip->itemDragExit(Source("", nullptr, {}));
    EXPECT_FALSE(strip->isDropAccepted());

    // Dropping the hat strip: the model's group takes it in, the strip follows.
    ASSERT_TRUE(strip->isInterestedInDragSource(Source("MeterWithLabel", hat.get(), {300, 100})));
    strip->itemDropped(Source("MeterWithLabel", hat.get(), {300, 100}));
    EXPECT_FALSE(strip->isDropAccepted());
    EXPECT_EQ(rig.modelOrder(),
              (std::vector<PluginID>{rig.kick->getID(), rig.snare->getID(), rig.hat->getID()}));
    EXPECT_EQ(rig.group->getTree().getNumChildren(), 3);
    EXPECT_EQ(GroupRig::shown(*strip).back(), rig.hat->getID());
    EXPECT_FALSE(strip->getDragIndicator().isVisible());
}

TEST(MeterGroupTest, aMemberMovedWithinTheGroupStaysMovedWhenTheStripIsBuiltAgain)
{
    GroupRig rig;
    rig.group->addPlugin(rig.hat);
    TestWindow window(800, 400);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    strip->updateFlexBoxes();
    auto* kickStrip = strip->getMembers()[0].meter.get();
    const auto* snareStrip = strip->getMembers()[1].meter.get();

    // Over the right half of the snare: the marker stands at its right edge.
    const juce::Point<int> overSnareRight{snareStrip->getRight() - 2, 100};
    ASSERT_TRUE(strip->isInterestedInDragSource(Source("MeterWithLabel", kickStrip, overSnareRight)));
    strip->itemDragMove(Source("MeterWithLabel", kickStrip, overSnareRight));
    EXPECT_TRUE(strip->getDragIndicator().isVisible());
    EXPECT_EQ(strip->getDragIndicator().getBounds(),
              juce::Rectangle<int>(snareStrip->getRight(), snareStrip->getY(), 4, snareStrip->getHeight()));

    strip->itemDropped(Source("MeterWithLabel", kickStrip, overSnareRight));
    const std::vector<PluginID> moved{rig.snare->getID(), rig.kick->getID(), rig.hat->getID()};
    EXPECT_EQ(GroupRig::shown(*strip), moved);
    EXPECT_FALSE(strip->getDragIndicator().isVisible());
    EXPECT_LT(strip->getMembers()[0].meter->getX(), strip->getMembers()[1].meter->getX());
    // The model keeps it: the group's members and references, and the universe order.
    EXPECT_EQ(rig.modelOrder(), moved);
    EXPECT_EQ(TreeIds::read<PluginID>(rig.group->getTree().getChild(0), Ids::pluginID), rig.snare->getID());
    const auto& universe = rig.config.universalPluginList_;
    EXPECT_LT(universe.indexOf(TreeIds::findChild(universe, Ids::pluginID, rig.snare->getID())),
              universe.indexOf(TreeIds::findChild(universe, Ids::pluginID, rig.kick->getID())));
    // A timer rebuild keeps the order, and so does a strip built anew.
    pumpFor(250ms);
    EXPECT_EQ(GroupRig::shown(*strip), moved);
    EXPECT_EQ(GroupRig::shown(*rig.make()), moved);

    // Onto the left half of the hat: before it.
    auto* snareNow = strip->getMembers()[0].meter.get();
    const auto* hatStrip = strip->getMembers()[2].meter.get();
    strip->itemDropped(Source("MeterWithLabel", snareNow, {hatStrip->getX() + 2, 100}));
    EXPECT_EQ(rig.modelOrder(),
              (std::vector<PluginID>{rig.kick->getID(), rig.snare->getID(), rig.hat->getID()}));
    EXPECT_EQ(GroupRig::shown(*strip), rig.modelOrder());
}
