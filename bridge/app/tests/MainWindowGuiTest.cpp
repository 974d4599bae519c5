#include <gtest/gtest.h>

#include "bridge/app/MainWindow.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/DialogTestSupport.h"
#include "bridge/core/ConfigurationBasic.h"
#include "display/QVRColours.h"

using namespace testing_support;

namespace
{
struct MainWindowGuiTest : ::testing::Test
{
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (xvfb-run)";
        area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    void storeBounds(int w, int h, int x, int y)
    {
        configuration.tree_.setProperty(Ids::windowWidth, w, nullptr);
        configuration.tree_.setProperty(Ids::windowHeight, h, nullptr);
        configuration.tree_.setProperty(Ids::windowPositionX, x, nullptr);
        configuration.tree_.setProperty(Ids::windowPositionY, y, nullptr);
    }

    juce::Rectangle<int> storedBounds() const
    {
        const auto& t = configuration.tree_;
        return {static_cast<int>(t[Ids::windowPositionX]), static_cast<int>(t[Ids::windowPositionY]),
                static_cast<int>(t[Ids::windowWidth]), static_cast<int>(t[Ids::windowHeight])};
    }

    BridgeSettingsFile settings;
    ConfigurationBasic configuration{nullptr, ".qvrcfg", settings.settings};
    juce::Rectangle<int> area;
};
} // namespace

// A new configuration opens centred at 80 % of the user area; the window's bounds are in
// the configuration from then on, and opening leaves the configuration unchanged.
TEST_F(MainWindowGuiTest, NewConfigurationOpensCentredAtFourFifthsOfTheDisplay)
{
    MainWindow window({}, nullptr, configuration);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.getWidth(), static_cast<int>(area.getWidth() * 0.8));
    EXPECT_EQ(window.getHeight(), static_cast<int>(area.getHeight() * 0.8));
    EXPECT_EQ(window.getBounds().getCentre(), area.getCentre());
    EXPECT_EQ(storedBounds(), window.getBounds());
    EXPECT_FALSE(configuration.hasUnsavedChanges());
    EXPECT_EQ(window.getShownView(), 1) << "the system view by default";
    ASSERT_NE(window.getContentComponent(), nullptr);
    EXPECT_EQ(window.getContentComponent()->getWidth(), window.getWidth());

    window.setBounds(40, 50, 600, 400);
    EXPECT_EQ(storedBounds(), juce::Rectangle<int>(40, 50, 600, 400))
        << "moves and resizes are stored at once";
}

TEST_F(MainWindowGuiTest, StoredBoundsAreCutToTheDisplayAndUsedWhereTheyAre)
{
    struct Row
    {
        juce::Rectangle<int> stored;
        juce::Rectangle<int> expected; // empty: centred at 80 %
    };
    const Row rows[] = {
        {{100, 80, 700, 500}, {100, 80, 700, 500}},
        {{30, 20, 3000, 2000}, {30, 20, area.getWidth(), area.getHeight()}},
        {{5000, 4000, 640, 480}, {5000, 4000, 640, 480}}, // off every display: used unchanged
        {{100, 80, 700, 0}, {}},                          // no height: no stored size
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stored.toString().toStdString());
        storeBounds(row.stored.getWidth(), row.stored.getHeight(), row.stored.getX(), row.stored.getY());
        MainWindow window({}, nullptr, configuration);
        if (row.expected.isEmpty())
        {
            EXPECT_EQ(window.getWidth(), static_cast<int>(area.getWidth() * 0.8));
            EXPECT_EQ(window.getHeight(), static_cast<int>(area.getHeight() * 0.8));
        }
        else
        {
            EXPECT_EQ(window.getBounds(), row.expected);
        }
    }
}

// The window follows the view choice and always-on-top from the settings; the close
// button leaves it open.
TEST_F(MainWindowGuiTest, FollowsTheSettingsAndIgnoresTheCloseRequest)
{
    settings.settings.setValue("AlwaysOnTop", true);
    MainWindow window({}, nullptr, configuration);
    EXPECT_TRUE(window.isAlwaysOnTop());

    settings.settings.setValue("UseUniversalMeterComponent", true);
    settings.settings.setValue("AlwaysOnTop", false);
    ASSERT_TRUE(pumpUntil([&] { return window.getShownView() == 2; }));
    EXPECT_FALSE(window.isAlwaysOnTop());
    EXPECT_NE(window.getContentComponent(), nullptr);

    settings.settings.setValue("UseSmallHeaderBar", true);
    ASSERT_TRUE(pumpUntil([&] { return !window.isUsingNativeTitleBar(); }));
    EXPECT_EQ(window.getTitleBarHeight(), 15);
    EXPECT_EQ(window.getShownView(), 2) << "the view is not rebuilt for other settings";

    window.closeButtonPressed();
    EXPECT_TRUE(window.isVisible());

    window.setConfiguration(nullptr);
    EXPECT_EQ(window.getShownView(), 0);
    EXPECT_EQ(window.getContentComponent(), nullptr);
}

namespace
{
struct OneMenu : juce::MenuBarModel
{
    juce::StringArray getMenuBarNames() override { return {"Setup"}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
    void menuItemSelected(int, int) override {}
};
} // namespace

// Switching between the system view and the universe view keeps the window where and as big
// as it is, with the menu bar in the window and with the small header bar's drawn title.
TEST_F(MainWindowGuiTest, SwitchingTheViewKeepsTheWindowsSize)
{
    for (const bool smallHeader : {false, true})
    {
        SCOPED_TRACE(smallHeader ? "small header bar" : "native title bar");
        settings.settings.setValue("UseSmallHeaderBar", smallHeader);
        settings.settings.setValue("UseUniversalMeterComponent", false);
        storeBounds(960, 640, 100, 80);
        OneMenu menu;
        MainWindow window({}, nullptr, configuration);
        window.setMenuBar(&menu);
        const auto bounds = window.getBounds();
        ASSERT_EQ(bounds.getHeight(), 640);
        for (int toggle = 1; toggle <= 6; ++toggle)
        {
            settings.settings.setValue("UseUniversalMeterComponent", toggle % 2 == 1);
            ASSERT_TRUE(pumpUntil([&] { return window.getShownView() == (toggle % 2 == 1 ? 2 : 1); }));
            EXPECT_EQ(window.getBounds().toString(), bounds.toString()) << "after toggle " << toggle;
        }
        ASSERT_NE(window.getContentComponent(), nullptr);
        EXPECT_EQ(window.getContentComponent()->getBottom(),
                  window.getHeight() - window.getBorderThickness().getBottom());
        window.setMenuBar(nullptr);
    }
}

// A window manager frames the shown window and moves it by its frame: that placement is
// stored but leaves the configuration unchanged. Once the engineer has clicked, a move is
// an edit.
TEST_F(MainWindowGuiTest, TheWindowManagersPlacementIsNoEditButAMoveAfterAClickIs)
{
    if (!testing_support::XDriver::available())
        GTEST_SKIP() << "needs xdotool";
    storeBounds(600, 400, 100, 80);
    configuration.setUnsavedChanges(false);
    MainWindow window({}, nullptr, configuration);
    window.setTopLeftPosition(101, 100); // as a window manager's frame moves the shown window
    EXPECT_EQ(storedBounds(), window.getBounds());
    EXPECT_FALSE(configuration.hasUnsavedChanges());

    ASSERT_NE(window.getContentComponent(), nullptr);
    ASSERT_TRUE(dialog_test::clickAt(*window.getContentComponent(), {20, 20}));
    pumpFor(std::chrono::milliseconds(200));
    window.setTopLeftPosition(150, 120);
    EXPECT_EQ(storedBounds(), window.getBounds());
    EXPECT_TRUE(configuration.hasUnsavedChanges());
}

// The notice takes a room of its own along the window's foot: while it shows, the view ends
// where the notice begins, in both views and after a resize; hidden, the view has it back.
// The window keeps its size throughout.
TEST_F(MainWindowGuiTest, TheNoticeTakesItsOwnRoomBelowTheView)
{
    MainWindow window({}, nullptr, configuration);
    const auto size = window.getBounds().withZeroOrigin();
    ASSERT_NE(window.getContentComponent(), nullptr);
    const int fullHeight = window.getContentComponent()->getHeight();
    const auto noticeOf = [&]() -> juce::Component*
    {
        for (auto* child : window.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->isVisible())
                return label;
        return nullptr;
    };

    window.setNotice("Audio device \"system\" is gone - metering resumes when it is back");
    for (const bool universal : {false, true, false})
    {
        SCOPED_TRACE(universal ? "universe view" : "system view");
        window.setUseUniversalMeterView(universal);
        for (const auto& bounds :
             {juce::Rectangle<int>(40, 50, 900, 700), juce::Rectangle<int>(40, 50, 300, 200)})
        {
            window.setBounds(bounds);
            auto* view = window.getContentComponent();
            auto* notice = noticeOf();
            ASSERT_TRUE(view != nullptr && notice != nullptr);
            EXPECT_EQ(view->getBottom(), notice->getY()) << "the view reaches under the notice";
            EXPECT_EQ(notice->getBottom(), window.getHeight());
            EXPECT_EQ(notice->getWidth(), window.getWidth());
            EXPECT_EQ(window.getBounds(), bounds);
        }
    }
    window.setSize(size.getWidth(), size.getHeight());
    window.setNotice({});
    EXPECT_EQ(noticeOf(), nullptr);
    EXPECT_EQ(window.getContentComponent()->getHeight(), fullHeight) << "the view has the room back";
    EXPECT_EQ(window.getBounds().withZeroOrigin(), size);
}
