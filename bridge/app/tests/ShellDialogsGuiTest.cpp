/*
 * Drives the create-group dialog and the about box as real windows and checks what they leave
 * behind. The group tests change the dialog's controls, confirm by key press, button click or a
 * direct saveSettings call, then read the result back from the configuration in the fixture's rig.
 * Key presses and triggered clicks need the message loop pumped before the result is read. The
 * about box tests check texts, closing behaviour and, through a capture from the X server, the
 * pixels of the title.
 */
#include <gtest/gtest.h>

#include "bridge/app/AboutBoxDialog.h"
#include "bridge/app/CreateGroupDialog.h"
#include "bridge/app/tests/ScreenCapture.h"
#include "bridge/core/Device.h"
#include "bridge/core/Group.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "testing/Snapshot.h"
#include "testing/TestSupport.h"

namespace
{
using model_test::ModelRig;

struct CreateGroupFixture : ::testing::Test
{
    // The pointers are borrowed from the device's own list, so they hold only while the groups
    // stay in the configuration. The system must have been added first, because the lookup result
    // is dereferenced directly.
    std::vector<Group*> groupsOf(int device)
    {
        std::vector<Group*> groups;
        for (const auto& group : rig.config.getDevice(ModelRig::deviceId(device))->getGroups())
            groups.push_back(group.get());
        return groups;
    }

    // Copies are collected because a ValueTree node has a single parent: appending the original
    // would take it out of the configuration under test. The entries keep their order in the
    // universal list.
    juce::ValueTree universeGroupEntries()
    {
        juce::ValueTree found("found");
        for (const auto& entry : rig.config.tree_.getChildWithName(Ids::universalPluginList))
            if (entry.hasType(Ids::group))
                found.appendChild(entry.createCopy(), nullptr);
        return found;
    }

    // Googletest builds a new fixture for each test, so systems and groups added in one test don't
    // reach the next.
    ModelRig rig;
};
} // namespace

TEST_F(CreateGroupFixture, returnAtOnceCreatesGroupInTheFirstSystemAndTheUniverseOrder)
{
    rig.config.addDevice(ModelRig::deviceId(1), "Stage");
    rig.config.addDevice(ModelRig::deviceId(2), "Booth");
    CreateGroupDialog dialog(rig.config);
    dialog.setVisible(true);
    EXPECT_TRUE(testing_support::writeSnapshot(dialog, "create-group.png"));
    auto& content = dialog.getContent();
    EXPECT_EQ(content.getDeviceComboBox().getText(), "Stage");
    EXPECT_FALSE(content.getMatchingNameToggle().getToggleState());

    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    testing_support::pumpFor(std::chrono::milliseconds(20)); // the click is posted
    EXPECT_FALSE(dialog.isVisible());
    const auto groups = groupsOf(1);
    // An assertion that stops the test, since groups[0] is read straight after.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->getName(), "Group");
    EXPECT_TRUE(groupsOf(2).empty());
    const auto entries = universeGroupEntries();
    ASSERT_EQ(entries.getNumChildren(), 1);
    EXPECT_EQ(entries.getChild(0)[Ids::groupID].toString().toStdString(), groups[0]->getID().toString());
}

TEST_F(CreateGroupFixture, theGroupGoesToTheChosenSystemEvenWhenNamesRepeatOrAreEmpty)
{
    rig.config.addDevice(ModelRig::deviceId(1), "Stage");
    rig.config.addDevice(ModelRig::deviceId(2), "Stage");
    rig.config.addDevice(ModelRig::deviceId(3), "");
    struct Case
    {
        // The combo box's item ID, which counts from 1, not a zero-based index.
        int item;
        int device;
        const char* shown;
    };
    // Items 1 and 2 both read "Stage", so only the item ID tells them apart. A lookup by name
    // could put the group for item 2 into system 1, and groupsOf(2) would then be empty. Each
    // system is chosen once, hence exactly one group in each.
    for (const auto& c : {Case{2, 2, "Stage"}, Case{3, 3, "Unnamed System"}, Case{1, 1, "Stage"}})
    {
        CreateGroupDialog dialog(rig.config);
        auto& content = dialog.getContent();
        content.getDeviceComboBox().setSelectedId(c.item);
        EXPECT_EQ(content.getDeviceComboBox().getText(), c.shown);
        content.getGroupNameEditor().setText(juce::String("Chosen ") + juce::String(c.item));
        content.getOKButton().triggerClick();
        // triggerClick only posts the click, so it has to be delivered before the dialog goes out
        // of scope at the end of this pass.
        testing_support::pumpFor(std::chrono::milliseconds(10));
        const auto groups = groupsOf(c.device);
        ASSERT_EQ(groups.size(), 1u) << c.item;
        EXPECT_EQ(groups[0]->getName(), "Chosen " + std::to_string(c.item));
    }
}

TEST_F(CreateGroupFixture, withoutSystemsNothingIsCreatedButMatchingByNameStillRuns)
{
    {
        // This dialog lives in its own block and is gone before any system is added; the second
        // one is built with both systems in place.
        CreateGroupDialog dialog(rig.config);
        EXPECT_EQ(dialog.getContent().getDeviceComboBox().getNumItems(), 0);
        dialog.getContent().saveSettings();
        EXPECT_EQ(universeGroupEntries().getNumChildren(), 0);
    }

    // Drums exists in both systems; the new group in the booth takes every Drums plug-in.
    rig.config.addDevice(ModelRig::deviceId(1), "Stage");
    rig.config.addDevice(ModelRig::deviceId(2), "Booth");
    rig.addPlugin(1, 1, "Drums Kick");
    rig.addPlugin(2, 2, "Drums OH");
    rig.addPlugin(2, 3, "Bass");
    CreateGroupDialog dialog(rig.config);
    auto& content = dialog.getContent();
    content.getGroupNameEditor().setText("Drums");
    content.getDeviceComboBox().setSelectedId(2);
    content.getMatchingNameToggle().setToggleState(true, juce::sendNotification);
    // Called directly rather than through the OK button, so the result can be read without pumping
    // messages.
    content.saveSettings();
    const auto groups = groupsOf(2);
    ASSERT_EQ(groups.size(), 1u);
    // Of the three plug-ins, "Drums Kick" and "Drums OH" match and "Bass" doesn't, which gives 2.
    // One of the two comes from the other system.
    EXPECT_EQ(groups[0]->getPlugins().size(), 2u);
}

TEST(AboutBoxGuiTest, theWindowShowsNameVersionAndBuildDateAndAnyClickClosesIt)
{
    // The input has the form of the compiler's __DATE__, which pads a one-digit day with a second
    // space; that padding must not show up in the result.
    EXPECT_EQ(buildDateText("Dec  7 2026"), "7 Dec 2026");
    EXPECT_EQ(buildDateText("Jan 17 2027"), "17 Jan 2027");

    AboutBoxDialog dialog;
    dialog.setVisible(true);
    auto& content = dialog.getContent();
    EXPECT_EQ(content.getTitleLabel().getText(), "Tessel Gantry");
    const auto lines = juce::StringArray::fromLines(content.getVersionLabel().getText());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Tessel Gantry v3.0.5.0");
    EXPECT_TRUE(lines[1].startsWith("Build date: "));
    EXPECT_EQ(content.getVersionLabel().getBounds(), juce::Rectangle<int>(50, 220, 300, 40));
    EXPECT_TRUE(testing_support::writeSnapshot(dialog, "about.png"));

    // Escape with Shift held is a different key press, so the dialog must leave it unhandled and
    // stay open.
    EXPECT_FALSE(
        dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE(dialog.isVisible());
    // The point (200, 390) lies well below the version label, which ends at y = 260. The handler
    // is called directly, so the window must already be hidden when it returns.
    content.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {200.0f, 390.0f},
                                       {}, 1.0f, 0, 0, 0, 0, &content, &content, juce::Time::getCurrentTime(),
                                       {200.0f, 390.0f}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE(dialog.isVisible());
}

// The title as the X server shows the window: "Tessel Gantry" in a bold 35-point font, its
// glyphs (capitals and the descender of the y) some 30 pixels tall, drawn opaque in the look
// and feel's text colour, not the half-transparent grey of its other labels.
TEST(AboutBoxGuiTest, theTitleIsLargeBoldAndInTheTextColourOnScreen)
{
    AboutBoxDialog dialog;
    dialog.centreWithSize(dialog.getWidth(), dialog.getHeight());
    dialog.setVisible(true);
    auto& title = dialog.getContent().getTitleLabel();
    EXPECT_TRUE(title.getFont().isBold());
    EXPECT_FLOAT_EQ(title.getFont().getHeight(), 35.0f);

    // Once the window is painted: its background is the dialog's.
    const auto area = dialog.getLocalArea(&title, title.getLocalBounds());
    juce::Image shown;
    // Painting happens some time after setVisible, so captures repeat until a pixel just inside
    // the label's corner has the dialog's background colour. The last capture stays in the outer
    // variable for the checks below.
    testing_support::pumpUntil(
        [&]
        {
            shown =
                testing_support::captureXWindow(reinterpret_cast<unsigned long>(dialog.getWindowHandle()));
            return shown.isValid() &&
                   shown.getPixelAt(area.getX() + 1, area.getY() + 1) == QVRColours::sDialogBackgroundColor;
        });
    ASSERT_TRUE(shown.isValid());
    EXPECT_TRUE(testing_support::writeSnapshot(shown, "about-on-screen.png"));

    // The ink of the title inside the label's area of the window.
    const auto background = shown.getPixelAt(area.getX() + 1, area.getY() + 1);
    // Starting values that any ink will replace. If no pixel differs from the background, bottom
    // stays at -1, below top, and the assertion after the loop fails.
    int top = area.getBottom(), bottom = -1;
    juce::Colour brightest = background;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = shown.getPixelAt(x, y);
            if (pixel == background)
                continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            if (pixel.getBrightness() > brightest.getBrightness())
                brightest = pixel;
        }
    ASSERT_GE(bottom, top) << "no title drawn";
    // Both rows are inclusive, hence the + 1: ink from row 10 to row 35 counts as 26 rows.
    EXPECT_GE(bottom - top + 1, 26) << "title glyphs too small";
    const auto text = dynamic_cast<juce::LookAndFeel_V4&>(dialog.getLookAndFeel())
                          .getCurrentColourScheme()
                          .getUIColour(juce::LookAndFeel_V4::ColourScheme::defaultText);
    // Smoothed glyph edges are blends of text and background, so the brightest pixel stands for
    // the full text colour. Text drawn half transparent would never reach it.
    EXPECT_EQ(brightest.getARGB(), text.getARGB()) << brightest.toDisplayString(true);
}
