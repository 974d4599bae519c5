// Quitting the built bridge as Linux users do, under a real window manager (openbox on an X
// server of the test's own): the application menu's Quit, and the window manager's close of
// the main window (Alt+F4), which is Quit: it asks "Unsaved Changes" when there are changes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <iostream>
#include <thread>

#include "bridge/app/tests/GantryProcess.h"
#include "bridge/app/tests/ScreenCapture.h"
#include "testing/Snapshot.h"
#include "testing/XDesktop.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace
{
// Input through the test's window manager (openbox).
const XDriver xdriver;

// Writes a PNG of the whole screen into "gantry-snapshots" beside the test binary.
bool snapshotScreen(const char* name)
{
    return testing_support::writeSnapshot(captureXWindow(0), name, "gantry-snapshots");
}

// Xvfb and openbox for one test; the test process and its children use that display.
class GantryWindowManagerSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!juce::File("/usr/bin/openbox").existsAsFile() || !juce::File("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and openbox (scripts/install-deps.sh)";

        ChildProgram::Options xvfb;
        xvfb.arguments = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        xvfb.outputFile = home.file("xvfb.txt").getFullPathName().toStdString();
        server_ = std::make_unique<ChildProgram>("Xvfb", xvfb);
        juce::String display;
        ASSERT_TRUE(waitUntil(
            [&]
            {
                display = home.file("xvfb.txt").loadFileAsString().upToFirstOccurrenceOf("\n", false, false);
                return display.containsOnly("0123456789") && display.isNotEmpty();
            },
            10s));
        if (const char* old = ::getenv("DISPLAY"))
            oldDisplay_ = old;
        ::setenv("DISPLAY", (":" + display).toRawUTF8(), 1);

        const auto ready = home.file("openbox-ready");
        ChildProgram::Options openbox;
        openbox.arguments = {"--sm-disable", "--startup", "touch " + ready.getFullPathName().toStdString()};
        openbox.environment["HOME"] = home.get().getFullPathName().toStdString();
        openbox.outputFile = home.file("openbox.txt").getFullPathName().toStdString();
        windowManager_ = std::make_unique<ChildProgram>("openbox", openbox);
        ASSERT_TRUE(waitUntil([&] { return ready.existsAsFile(); }, 10s)) << windowManager_->output();
    }

    void TearDown() override
    {
        windowManager_.reset();
        server_.reset();
        if (oldDisplay_.has_value())
            ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    // The bridge in demo mode (no peer needed; its own edits are no unsaved changes), with
    // its main window shown and active.
    juce::String startDemo(GantryProcess& gantry)
    {
        if (!gantry.waitUntilStarted() ||
            !waitUntil([&] { return gantry.visibleWindows().size() == 1; }, 20s))
            return {};
        const auto window = gantry.visibleWindows()[0];
        return xdriver.activate(window.toStdString()) ? window : juce::String();
    }

    bool snapshot(const char* name) { return snapshotScreen(name); }

    // The bridge ends, after "Don't Save" when it asks about unsaved changes. (A window
    // manager's first placement of the window is taken for a change of the engineer's, so
    // even an untouched configuration may ask.)
    static void expectQuitAnsweringAnyPrompt(GantryProcess& gantry)
    {
        ASSERT_TRUE(waitUntil(
            [&] { return !gantry.running() || gantry.visibleWindows("Unsaved Changes").size() == 1; }, 20s));
        if (gantry.running())
        {
            ASSERT_TRUE(answerDontSave(gantry));
        }
        expectCleanExit(gantry);
    }

    // A click on the prompt's "Don't Save" (the first of its three buttons, 440 x 200 window).
    static bool answerDontSave(GantryProcess& gantry)
    {
        const auto prompt = gantry.visibleWindows("Unsaved Changes");
        if (prompt.size() != 1 || !xdriver.activate(prompt[0].toStdString()) ||
            !xdriver.point(prompt[0].toStdString(), 112, 160))
            return false;
        std::this_thread::sleep_for(300ms);
        return xdriver.click();
    }

    static void expectCleanExit(GantryProcess& gantry)
    {
        const auto status = gantry.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "the bridge did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_NE(gantry.trace().find("GantryApplication::systemRequestedQuit"), std::string::npos);
    }

    TempDirectory home;

private:
    std::unique_ptr<ChildProgram> server_;
    std::unique_ptr<ChildProgram> windowManager_;
    std::optional<std::string> oldDisplay_;
};
} // namespace

// "Tessel Gantry" > "Quit", reached with the mouse and the menu's keys.
TEST_F(GantryWindowManagerSystemTest, theApplicationMenusQuitQuits)
{
    GantryProcess::prepareHome(home.get());
    GantryProcess gantry(home.get(), {"--demo"});
    const auto window = startDemo(gantry);
    ASSERT_TRUE(window.isNotEmpty()) << gantry.output();

    // The pointer rests on the menu before the click, as a user's does.
    ASSERT_TRUE(xdriver.point(window.toStdString(), 40, 11));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(xdriver.click());
    ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows().size() == 2; }, 10s)) << "no menu opened";
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot("wm-1-application-menu.png"));
    // About Box..., Preferences..., (separator), Quit.
    ASSERT_TRUE(xdriver.keys({"Down", "Down", "Down", "Return"}));
    expectQuitAnsweringAnyPrompt(gantry);
}

// The window manager's close of the main window is Quit; with changes (the engineer moved the
// window) it asks, and Don't Save quits.
TEST_F(GantryWindowManagerSystemTest, theWindowManagersCloseQuitsAndAsksAboutChanges)
{
    for (const bool changed : {false, true})
    {
        SCOPED_TRACE(changed ? "with changes" : "without changes");
        TempDirectory gantryHome;
        GantryProcess::prepareHome(gantryHome.get());
        GantryProcess gantry(gantryHome.get(), {"--demo"});
        const auto window = startDemo(gantry);
        ASSERT_TRUE(window.isNotEmpty()) << gantry.output();
        if (changed)
        {
            // A move in the first moments after the window shows is taken for the window
            // manager's placement; the engineer's comes later.
            std::this_thread::sleep_for(1500ms); // the window's placing time is 1 s
            ASSERT_TRUE(xdriver.move(window.toStdString(), 40, 60));
            std::this_thread::sleep_for(700ms);
            ASSERT_TRUE(xdriver.activate(window.toStdString()));
        }
        ASSERT_TRUE(xdriver.keys({"alt+F4"}));
        if (!changed)
        {
            // An untouched configuration quits without a question.
            const auto status = gantry.waitForExit(20s);
            ASSERT_TRUE(status.has_value())
                << "the bridge did not end; windows: " << gantry.visibleWindows().size();
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("Unsaved Changes").size() == 1; }, 10s));
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(snapshot("wm-2-close-with-changes.png"));
        EXPECT_TRUE(gantry.running());
        ASSERT_TRUE(answerDontSave(gantry));
        expectCleanExit(gantry);
    }
}

// The engineer resizes the main window with the window manager: to 100 x 100 it keeps the
// size at which the menu bar and the view's names and values show (before, it took 100 x 100
// and showed "Tessel Gantr" of the menu bar); to 5000 x 5000 it stays within the screen (before,
// it took that size, its columns past the screen's edge).
TEST_F(GantryWindowManagerSystemTest, theMainWindowKeepsAReadableMinimumAndStaysOnTheScreen)
{
    GantryProcess::prepareHome(home.get());
    GantryProcess gantry(home.get(), {"--demo"});
    const auto window = startDemo(gantry);
    ASSERT_TRUE(window.isNotEmpty()) << gantry.output();
    std::this_thread::sleep_for(1500ms); // past the window manager's placement

    ASSERT_TRUE(xdriver.resize(window.toStdString(), 100, 100));
    std::optional<XDriver::Box> box;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            box = xdriver.geometry(window.toStdString());
            return box.has_value() && box->width < 1000 && box->height < 1000;
        },
        10s));
    std::this_thread::sleep_for(700ms);
    box = xdriver.geometry(window.toStdString());
    ASSERT_TRUE(box.has_value());
    // The view's 400 x 300 and the menu bar above it.
    EXPECT_GE(box->width, 400);
    EXPECT_GE(box->height, 300 + 20) << "the view under its menu bar";
    EXPECT_LT(box->width, 600);
    EXPECT_LT(box->height, 500);
    EXPECT_TRUE(snapshot("wm-3-smallest-main-window.png"));

    ASSERT_TRUE(xdriver.resize(window.toStdString(), 5000, 5000));
    ASSERT_TRUE(waitUntil(
        [&]
        {
            box = xdriver.geometry(window.toStdString());
            return box.has_value() && box->width > 1000;
        },
        10s));
    std::this_thread::sleep_for(700ms);
    box = xdriver.geometry(window.toStdString());
    ASSERT_TRUE(box.has_value());
    EXPECT_LE(box->width, 1280);
    EXPECT_LE(box->height, 1024);
    EXPECT_TRUE(snapshot("wm-4-largest-main-window.png"));

    ASSERT_TRUE(xdriver.activate(window.toStdString()));
    ASSERT_TRUE(xdriver.keys({"ctrl+q"}));
    expectQuitAnsweringAnyPrompt(gantry);
}

// The desktop changes under the running bridge as a user's does: a panel along the screen's
// bottom comes up after the start, moves to its right edge and goes; then the screen is made
// smaller (RandR: 1920 x 1200, then 1280 x 800, then 1024 x 700), the window manager's work
// area following. After each change the main window, moved in from the area's top left corner
// and asked for 5000 x 5000, ends within the work area with its frame, filling it (before, it
// ended past the panel or the screen's edge, its title bar's buttons off the screen), and where
// the edges moved in, each dialog opens within the work area, its title bar and its OK on the
// screen (before, Audio Device Settings opened centred on the screen as it was at the start,
// its OK below the screen, and above a 1024 x 700 screen's top).
TEST(GantryWorkAreaSystemTest, everyWindowKeepsToTheWorkAreaAsTheScreenAndItsPanelChange)
{
    if (!insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    TempDirectory home;
    XDesktop desktop(home.file("desktop"), 1920, 1200);
    ASSERT_TRUE(desktop.ready()) << desktop.problem();
    // A first start (no system remembered): Add or Remove Systems opens above the main window.
    GantryProcess::prepareHome(home.get());
    GantryProcess gantry(home.get(), {});
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("Add or Remove Systems").size() == 1; }, 20s))
        << gantry.output();
    ASSERT_TRUE(xdriver.key(gantry.visibleWindows("Add or Remove Systems")[0].toStdString(), "Escape"));
    ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows().size() == 1; }, 20s)) << gantry.output();
    const auto window = gantry.visibleWindows()[0].toStdString();
    std::this_thread::sleep_for(1500ms); // past the window manager's placement

    const auto framedBounds = [&](const std::string& id)
    {
        const auto box = xdriver.framedGeometry(id).value_or(XDriver::Box{});
        return juce::Rectangle<int>(box.x, box.y, box.width, box.height);
    };
    struct Change
    {
        std::string name;
        std::function<bool()> make;
        juce::Rectangle<int> area;
        bool dialogs;
    };
    const Change changes[] = {
        {"panel-along-the-bottom", [&] { return desktop.addPanel(100); }, {0, 0, 1920, 1100}, false},
        {"panel-moved-to-the-right",
         [&] { return desktop.movePanel("right", 150); },
         {0, 0, 1770, 1200},
         true},
        {"panel-gone", [&] { return desktop.removePanel(); }, {0, 0, 1920, 1200}, false},
        {"screen-1280x800", [&] { return desktop.resizeScreen(1280, 800); }, {0, 0, 1280, 800}, true},
        {"screen-1024x700", [&] { return desktop.resizeScreen(1024, 700); }, {0, 0, 1024, 700}, true},
    };
    // The dialogs, opened by the main window's keys or its application menu, each closed by
    // Escape.
    const auto keys = [&](const std::vector<std::string>& names)
    { return [&, names] { return xdriver.activate(window) && xdriver.keys(names); }; };
    const auto fromTheMenu = [&]
    {
        return xdriver.activate(window) && xdriver.point(window, 40, 11) && xdriver.click() &&
               waitUntil([&] { return gantry.visibleWindows().size() == 2; }, 10s) &&
               xdriver.keys({"Down", "Return"});
    };
    const std::pair<std::function<bool()>, std::string> dialogs[] = {
        {keys({"ctrl+shift+a"}), "Audio Device Settings"},
        {keys({"ctrl+shift+p"}), "Settings"},
        {keys({"ctrl+shift+d"}), "Add or Remove Systems"},
        {fromTheMenu, "About"}};
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(change.make()) << desktop.problem() << " work area "
                                   << desktop.workArea().value_or(juce::Rectangle<int>()).toString();
        const auto area = change.area;
        // The bridge follows at once: a window larger than the new work area is made smaller.
        ASSERT_TRUE(waitUntil(
            [&]
            {
                const auto bounds = framedBounds(window);
                return bounds.getWidth() <= area.getWidth() && bounds.getHeight() <= area.getHeight();
            },
            10s))
            << framedBounds(window).toString() << " is larger than " << area.toString();
        ASSERT_TRUE(xdriver.resize(window, 800, 600));
        ASSERT_TRUE(waitUntil([&] { return framedBounds(window).getWidth() < 1000; }, 10s))
            << framedBounds(window).toString();
        ASSERT_TRUE(xdriver.move(window, area.getX() + 200, area.getY() + 40));
        ASSERT_TRUE(waitUntil([&] { return framedBounds(window).getX() >= area.getX() + 150; }, 10s))
            << framedBounds(window).toString();
        ASSERT_TRUE(xdriver.resize(window, 5000, 5000));
        // The window manager grows it to its largest, then the bridge moves it in.
        waitUntil([&] { return framedBounds(window) == area; }, 10s);
        std::this_thread::sleep_for(700ms);
        const auto bounds = framedBounds(window);
        EXPECT_TRUE(area.contains(bounds)) << bounds.toString() << " is not within " << area.toString();
        EXPECT_EQ(bounds.getWidth(), area.getWidth());
        EXPECT_EQ(bounds.getHeight(), area.getHeight());
        EXPECT_TRUE(snapshotScreen(("wm-5-largest-main-window-" + change.name + ".png").c_str()));
        if (!change.dialogs)
            continue;
        for (const auto& [open, title] : dialogs)
        {
            SCOPED_TRACE(title);
            ASSERT_TRUE(open());
            ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows(title).size() == 1; }, 10s))
                << "no " << title;
            const auto dialog = gantry.visibleWindows(title)[0].toStdString();
            std::this_thread::sleep_for(700ms);
            const auto opened = framedBounds(dialog);
            EXPECT_TRUE(area.contains(opened)) << opened.toString() << " is not within " << area.toString();
            EXPECT_GT(opened.getWidth(), 300);
            EXPECT_TRUE(
                snapshotScreen(("wm-6-" + juce::String(title).replaceCharacter(' ', '-').toLowerCase() + "-" +
                                change.name + ".png")
                                   .toRawUTF8()));
            ASSERT_TRUE(xdriver.key(dialog, "Escape"));
            ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows(title).isEmpty(); }, 10s))
                << title << " stayed";
        }
        if (HasFailure())
            return;
    }
}
