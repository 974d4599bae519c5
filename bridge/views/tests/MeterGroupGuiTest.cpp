// The group strip in a window: renaming through the pop-up by real clicks (committed and
// cancelled), and a snapshot of a group of two strips with received levels.

#include <gtest/gtest.h>

#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "foundation/Ids.h"

using namespace view_test;

namespace
{
using Source = juce::DragAndDropTarget::SourceDetails;

struct GroupRig : ViewRig
{
    GroupRig()
    {
        kick = plugin(1, 1, "Kick");
        snare = plugin(1, 2, "Snare", kFormat_Mono);
        hat = plugin(1, 3, "Hat");
        bass = plugin(2, 4, "Bass");
        config.getDevice(deviceId(1))->addGroup(groupId, "Drums");
        group = config.getGroup(groupId);
        group->addPlugin(kick);
        group->addPlugin(snare);
    }

    std::unique_ptr<MeterGroup> make(bool universe = false)
    {
        auto strip = std::make_unique<MeterGroup>(nullptr, config, "Drums", groupId, scaler,
                                                  universe ? DeviceID() : deviceId(1), universe);
        strip->setBounds(0, 0, 400, 360);
        return strip;
    }

    // A plug-in strip standing alone, as a view holds one.
    std::unique_ptr<MeterWithLabel> loose(int device, Plugin* p)
    {
        return std::make_unique<MeterWithLabel>(nullptr, config, juce::String(p->getName()), deviceId(device),
                                                p->getID(), scaler);
    }

    static std::vector<PluginID> shown(const MeterGroup& strip)
    {
        std::vector<PluginID> ids;
        for (const auto& m : strip.getMembers())
            ids.push_back(m.meter->getPluginID());
        return ids;
    }

    std::vector<PluginID> modelOrder() const
    {
        std::vector<PluginID> ids;
        for (auto* p : group->getPlugins())
            ids.push_back(p->getID());
        return ids;
    }

    GroupID groupId = GroupID::fromString("6000000000000000000000000000000A");
    Plugin* kick;
    Plugin* snare;
    Plugin* hat;
    Plugin* bass;
    Group* group;
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST(MeterGroupGuiTest, renameIsCommittedByReturnOrClosingAndCancelledByEscape)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    GroupRig rig;
    TestWindow window(600, 420);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    strip->getHeader()->setVisible(true);
    window.show();
    pump(200);
    auto& header = *strip->getHeader();

    // A real click on the name starts editing: the icon replaces the label.
    ASSERT_TRUE(click(header.label.getScreenBounds().getCentre()));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return header.editing; }));
    EXPECT_FALSE(header.label.isVisible());
    EXPECT_TRUE(header.icon->isVisible());
    EXPECT_EQ(header.icon->getBounds(), juce::Rectangle<int>(400 / 2 - 15, 0, 30, 30));

    const auto open = [&]
    {
        ASSERT_TRUE(click(header.icon->getScreenBounds().getCentre()));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return header.popup.content != nullptr; }));
        EXPECT_EQ(header.popup.getBounds().getWidth(), 200);
        EXPECT_EQ(header.popup.content->nameField.getText(), juce::String(rig.group->getName()));
        EXPECT_EQ(header.popup.content->nameField.getBounds(), juce::Rectangle<int>(10, 85, 180, 30));
    };
    const auto press = [&](int key)
    {
        auto& field = header.popup.content->nameField;
        field.keyPressed(juce::KeyPress(key));
        EXPECT_TRUE(testing_support::pumpUntil([&] { return header.popup.content == nullptr; }));
    };

    struct Case
    {
        const char* what;
        const char* typed;
        int key; // 0: click beside the pop-up
        const char* expected;
    };
    const Case cases[] = {
        {"Return commits", "Percussion", juce::KeyPress::returnKey, "Percussion"},
        {"Escape keeps the old name", "Nope", juce::KeyPress::escapeKey, "Percussion"},
        {"a click beside the pop-up commits", "Kit", 0, "Kit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!header.editing)
        {
            ASSERT_TRUE(click(header.label.getScreenBounds().getCentre()));
            ASSERT_TRUE(testing_support::pumpUntil([&] { return header.editing; }));
        }
        open();
        header.popup.content->nameField.setText(c.typed, true);
        if (c.key != 0)
        {
            press(c.key);
        }
        else
        {
            ASSERT_TRUE(click(window.getScreenBounds().getBottomRight() - juce::Point<int>(5, 5)));
            EXPECT_TRUE(testing_support::pumpUntil([&] { return header.popup.content == nullptr; }));
        }
        EXPECT_EQ(rig.group->getName(), c.expected);
        EXPECT_EQ(header.label.getText(), c.expected);
        EXPECT_FALSE(header.editing); // closing the pop-up ends editing
        EXPECT_FALSE(window.modalBackground.isVisible());
    }
}

TEST(MeterGroupGuiTest, snapshotOfAGroupOfTwoStripsWithReceivedLevels)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    GroupRig rig;
    rig.snare->setAudioChannelSetFormat(kFormat_Stereo);
    rig.group->getTree().setProperty(Ids::groupIsVisible, true, nullptr);
    TestWindow window(260, 460);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    strip->channelWidth = 50;
    strip->setBounds(20, 20, juce::roundToInt(strip->channelWidthToMeterWidth(50.0f)), 420);
    window.show();

    ViewRig::feed(*rig.kick, {-6.0f, -18.0f});
    ViewRig::feed(*rig.snare, {0.5f, -2.0f}); // left clipped
    rig.snare->getTree().setProperty(Ids::pluginRecordEnabled, true, nullptr);
    auto& snareMeter = *strip->getMembers()[1].meter->getMeter();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return snareMeter.clipIndicators.size() == 2 && snareMeter.clipIndicators[0]->clipped; }));
    pump(150);
    const auto snapshot = window.createComponentSnapshot(window.getLocalBounds());
    writePng(snapshot, "group-of-two.png");

    EXPECT_TRUE(strip->getHeader()->isVisible());
    const auto lamp = snareMeter.getScreenBounds().getTopLeft() - window.getScreenPosition() +
                      snareMeter.clipIndicators[0]->getBounds().getCentre();
    EXPECT_EQ(snapshot.getPixelAt(lamp.x, lamp.y), QVRColours::sClipColor);
}

TEST(MeterGroupGuiTest, draggingTheNameDragsTheWholeGroupAndStartsNoRename)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    GroupRig rig;
    TestWindow window(600, 420);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    window.show();
    pump(200);
    auto& label = strip->getHeader()->label;
    const auto from = label.getScreenBounds().getCentre();

    juce::ChildProcess press;
    ASSERT_TRUE(press.start("xdotool mousemove " + juce::String(from.x) + " " + juce::String(from.y) +
                            " mousedown 1 mousemove " + juce::String(from.x + 40) + " " +
                            juce::String(from.y + 60)));
    press.waitForProcessToFinish(5000);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return window.isDragAndDropActive(); }));
    EXPECT_EQ(window.getCurrentDragDescription().toString(), "MeterGroup");
    EXPECT_TRUE(label.dragging);

    juce::ChildProcess release;
    ASSERT_TRUE(release.start("xdotool mouseup 1"));
    release.waitForProcessToFinish(5000);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !window.isDragAndDropActive() && !label.dragging; }));
    pump(100);
    EXPECT_FALSE(strip->getHeader()->editing); // a drag is no click
}
