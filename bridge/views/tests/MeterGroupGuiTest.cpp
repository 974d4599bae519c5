// The group strip in a window: renaming through the pop-up by real clicks (committed and
// cancelled), and a snapshot of a group of two strips with received levels.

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

// Runs three renames in a row on one strip, so each case starts from the name the one before it
// left. Clicks go through the X driver and take effect only while messages are pumped, which is
// why each one is followed by a pumpUntil on the state it should cause.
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
    pumpFor(200ms);
    auto& header = *strip->getHeader();

    // A real click on the name starts editing: the icon replaces the label.
    ASSERT_TRUE(xdriver.click(header.label.getScreenBounds().getCentre()));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return header.editing; }));
    EXPECT_FALSE(header.label.isVisible());
    EXPECT_TRUE(header.icon->isVisible());
    // make() sets the strip 400 wide, so a 30 pixel icon centred on it starts at x = 185.
    EXPECT_EQ(header.icon->getBounds(), juce::Rectangle<int>(400 / 2 - 15, 0, 30, 30));

    const auto open = [&]
    {
        ASSERT_TRUE(xdriver.click(header.icon->getScreenBounds().getCentre()));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return header.popup.content != nullptr; }));
        EXPECT_EQ(header.popup.getBounds().getWidth(), 200);
        // The field must open with the group's current name: "Drums" for the first case,
        // "Percussion" for the two after it.
        EXPECT_EQ(header.popup.content->nameField.getText(), juce::String(rig.group->getName()));
        EXPECT_EQ(header.popup.content->nameField.getBounds(), juce::Rectangle<int>(10, 85, 180, 30));
    };
    const auto press = [&](int key)
    {
        auto& field = header.popup.content->nameField;
        // The key goes straight to the field, unlike the clicks. Once the wait below succeeds
        // content is null, so field must not be used after it.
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
    // The order matters: Escape expects "Percussion" because the Return case has just committed
    // it.
    const Case cases[] = {
        {"Return commits", "Percussion", juce::KeyPress::returnKey, "Percussion"},
        {"Escape keeps the old name", "Nope", juce::KeyPress::escapeKey, "Percussion"},
        {"a click beside the pop-up commits", "Kit", 0, "Kit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The first case is already editing from the click above. Closing the pop-up ends editing,
        // so the later cases must click the name again.
        if (!header.editing)
        {
            ASSERT_TRUE(xdriver.click(header.label.getScreenBounds().getCentre()));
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
            // In the 600 x 420 window this is about (595, 415), outside the 400 x 360 strip.
            ASSERT_TRUE(xdriver.click(window.getScreenBounds().getBottomRight() - juce::Point<int>(5, 5)));
            EXPECT_TRUE(testing_support::pumpUntil([&] { return header.popup.content == nullptr; }));
        }
        // Model and label are checked separately: the name has to reach the group and also come
        // back to the header.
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
    // The rig makes Snare mono; two channels are needed for the two levels fed below and the two
    // clip indicators waited for.
    rig.snare->setAudioChannelSetFormat(kFormat_Stereo);
    rig.group->getTree().setProperty(Ids::groupIsVisible, true, nullptr);
    TestWindow window(260, 460);
    auto strip = rig.make();
    window.addAndMakeVisible(*strip);
    // The strip's width is derived from the same 50 as its channel width, so the two agree when
    // setBounds lays it out.
    strip->channelWidth = 50;
    strip->setBounds(20, 20, juce::roundToInt(strip->channelWidthToMeterWidth(50.0f)), 420);
    window.show();

    ViewRig::feed(*rig.kick, {-6.0f, -18.0f});
    ViewRig::feed(*rig.snare, {0.5f, -2.0f}); // left clipped
    rig.snare->getTree().setProperty(Ids::pluginRecordEnabled, true, nullptr);
    // Members follow the order in which the rig added them: Kick is 0, Snare is 1.
    auto& snareMeter = *strip->getMembers()[1].meter->getMeter();
    // The size is tested first so that indexing [0] is valid while the indicators may still be
    // missing.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return snareMeter.clipIndicators.size() == 2 && snareMeter.clipIndicators[0]->clipped; }));
    pumpFor(150ms);
    const auto snapshot = window.createComponentSnapshot(window.getLocalBounds());
    writePng(snapshot, "group-of-two.png");

    EXPECT_TRUE(strip->getHeader()->isVisible());
    // Subtracting the window's screen position turns the meter's corner into window coordinates,
    // which are also the snapshot's pixels; the indicator's centre is then added as an offset
    // within the meter.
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
    pumpFor(200ms);
    auto& label = strip->getHeader()->label;
    const auto from = label.getScreenBounds().getCentre();

    // The button stays down after the move, so the drag is still under way for the checks below;
    // && stops the gesture at the first step that fails.
    ASSERT_TRUE(xdriver.point(from) && xdriver.press() && xdriver.point(from + juce::Point<int>(40, 60)));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return window.isDragAndDropActive(); }));
    EXPECT_EQ(window.getCurrentDragDescription().toString(), "MeterGroup");
    EXPECT_TRUE(label.dragging);

    ASSERT_TRUE(xdriver.release());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !window.isDragAndDropActive() && !label.dragging; }));
    // Leaves time for a late click to open editing, so that the check below would catch it.
    pumpFor(100ms);
    EXPECT_FALSE(strip->getHeader()->editing); // a drag is no click
}
