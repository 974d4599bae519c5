// The standalone's window as its user sizes it, on desktops of the test's own (Xvfb with
// openbox): the settings panel opened from the header's gear grows the window to the panel's
// size and "OK" gives the old size back; on a screen smaller than the window it asks for, the
// window never passes the work area, with the panel open neither; the title is never covered
// by the "Options" button. PNGs go into "standalone-snapshots" beside the test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "display/QVRColours.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::XDriver;

// JUCE's frame around the editor: a 4-pixel border and a 26-pixel title bar.
constexpr int kBorder = 4;
constexpr int kTitleBarBottom = 30;
constexpr int kFrameWidth = 2 * kBorder;
constexpr int kFrameHeight = kTitleBarBottom + kBorder;
// The editor's size while the panel shows, and its smallest size.
constexpr int kPanelWidth = 735;
constexpr int kPanelHeight = 792;
constexpr int kMinimum = 200;

// Where the title bar's "Options" button ends and the title's text lies, read from the window's
// pixels: the button's outline is the last column left of the middle whose rows across the
// button all differ from the bar; the title is the bright grey text right of it (the window's
// own buttons are coloured).
struct TitleBar
{
    int buttonRight = -1;
    int titleLeft = -1;
    int titleRight = -1;
    int titleWidth() const { return titleRight < 0 ? 0 : titleRight - titleLeft + 1; }
};

TitleBar readTitleBar(const juce::Image& image)
{
    TitleBar bar;
    if (!image.isValid() || image.getHeight() < kTitleBarBottom)
        return bar;
    const auto background = image.getPixelAt(kBorder + 2, kBorder + 1);
    const auto differs = [&](juce::Colour c)
    {
        return std::abs(c.getRed() - background.getRed()) + std::abs(c.getGreen() - background.getGreen()) +
                   std::abs(c.getBlue() - background.getBlue()) >
               60;
    };
    for (int x = kBorder; x < image.getWidth() / 2; ++x)
    {
        bool column = true;
        for (int y = 10; y <= 20 && column; ++y)
            column = differs(image.getPixelAt(x, y));
        if (column)
            bar.buttonRight = x;
    }
    for (int x = bar.buttonRight + 1; x < image.getWidth() - kBorder; ++x)
        for (int y = 8; y < kTitleBarBottom - 4; ++y)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getBrightness() > 0.65f && c.getSaturation() < 0.3f)
            {
                if (bar.titleLeft < 0)
                    bar.titleLeft = x;
                bar.titleRight = x;
            }
        }
    return bar;
}

class StandaloneWindowSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        folder.createDirectory();
    }

    void TearDown() override
    {
        if (standalone != nullptr)
            standalone->terminate();
    }

    // A desktop of the size given, and the standalone on it with a home of its own.
    void start(int screenWidth, int screenHeight)
    {
        desktop = std::make_unique<testing_support::XDesktop>(folder, screenWidth, screenHeight);
        ASSERT_TRUE(desktop->ready()) << desktop->problem();
        testing_support::ChildProgram::Options options;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.outputFile = folder.getChildFile("standalone-window.txt").getFullPathName().toStdString();
        standalone = std::make_unique<testing_support::ChildProgram>(TESSEL_STANDALONE_EXECUTABLE, options);
        testing_support::waitUntil(
            [&]
            {
                window = driver.window(standalone->pid(), "Sprig Meter");
                return !window.empty();
            },
            20s);
        ASSERT_FALSE(window.empty()) << "no window \"Sprig Meter\"\n" << standalone->output();
        ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 20s)) << standalone->output();
        settle();
    }

    XDriver::Box box() const { return driver.geometry(window).value_or(XDriver::Box{}); }

    // Waits until the window's size has stayed the same for a moment; that size.
    XDriver::Box settle()
    {
        auto last = box();
        testing_support::waitUntil(
            [&]
            {
                testing_support::waitUntil([] { return false; }, 300ms);
                const auto now = box();
                const bool same = now == last;
                last = now;
                return same;
            },
            5s);
        return last;
    }

    // A pixel of the editor's left edge, halfway down: the panel's background while it
    // shows, the meter window's darker one otherwise.
    bool showsPanel() const { return editorEdgeIs(QVRColours::sDialogBackgroundColor); }
    bool showsMeter() const { return editorEdgeIs(QVRColours::sBackgroundColour); }
    bool editorEdgeIs(juce::Colour colour) const
    {
        const auto image = driver.capture(window);
        if (!image.isValid() || image.getHeight() < 100)
            return false;
        return image.getPixelAt(kBorder + 2, image.getHeight() / 2).getARGB() == colour.getARGB();
    }

    // Of the window, or of the whole screen.
    void snapshot(const std::string& name, bool wholeScreen = false) const
    {
        std::cout << "snapshot: "
                  << driver.snapshot(wholeScreen ? std::string() : window, folder.getChildFile(name))
                  << std::endl;
    }

    // The header's gear sits at the editor's top right corner.
    ::testing::AssertionResult openPanel()
    {
        const auto before = box();
        if (!driver.click(window, before.width - kBorder - 15, kTitleBarBottom + 15))
            return ::testing::AssertionFailure() << "no click on the gear";
        if (!testing_support::waitUntil([&] { return showsPanel(); }, 10s))
            return ::testing::AssertionFailure() << "no settings panel";
        settle();
        return ::testing::AssertionSuccess();
    }

    // "OK" sits 45 pixels above the editor's bottom edge, in the middle.
    ::testing::AssertionResult pressOK()
    {
        const auto open = box();
        if (!driver.click(window, open.width / 2, open.height - kBorder - 45))
            return ::testing::AssertionFailure() << "no click on OK";
        if (!testing_support::waitUntil([&] { return showsMeter(); }, 10s))
            return ::testing::AssertionFailure() << "the panel stayed";
        settle();
        return ::testing::AssertionSuccess();
    }

    const juce::File folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                  .getParentDirectory()
                                  .getChildFile("standalone-snapshots");
    testing_support::TempDirectory home;
    std::unique_ptr<testing_support::XDesktop> desktop;
    std::unique_ptr<testing_support::ChildProgram> standalone;
    XDriver driver{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    std::string window;
};

// At its default size and at its smallest the window grows to show the panel whole (the
// editor 735 x 792), and "OK" gives it back the size it had.
TEST_F(StandaloneWindowSystemTest, SettingsPanelGrowsTheWindowAndOKGivesTheSizeBack)
{
    ASSERT_NO_FATAL_FAILURE(start(1280, 1024));
    struct Case
    {
        const char* name;
        bool smallest;
    };
    for (const auto& c : {Case{"default", false}, Case{"smallest", true}})
    {
        SCOPED_TRACE(c.name);
        if (c.smallest)
        {
            ASSERT_TRUE(driver.resize(window, 50, 50));
            settle();
        }
        const auto before = box();
        if (c.smallest)
        {
            EXPECT_EQ(before.width, kMinimum + kFrameWidth);
            EXPECT_EQ(before.height, kMinimum + kFrameHeight);
        }
        snapshot(std::string("standalone-") + c.name + ".png");

        ASSERT_TRUE(openPanel());
        const auto open = box();
        snapshot(std::string("standalone-") + c.name + "-settings.png");
        EXPECT_EQ(open.width, kPanelWidth + kFrameWidth);
        EXPECT_EQ(open.height, kPanelHeight + kFrameHeight);
        EXPECT_GE(open.y, 0);
        EXPECT_LE(open.y + open.height, 1024) << "the window's bottom (OK) is off the screen";

        ASSERT_TRUE(pressOK());
        const auto after = box();
        snapshot(std::string("standalone-") + c.name + "-after-ok.png");
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
    }
}

// A screen smaller than the window the standalone asks for (its default editor is 550 high):
// the window stays inside the work area at its start, when the user sizes it larger than the
// screen and with the settings panel open, where the panel scrolls what does not fit.
TEST_F(StandaloneWindowSystemTest, NeverLargerThanTheScreensWorkArea)
{
    constexpr int screenWidth = 640;
    constexpr int screenHeight = 480;
    ASSERT_NO_FATAL_FAILURE(start(screenWidth, screenHeight));
    const auto inside = [&](const XDriver::Box& b)
    {
        return b.x >= 0 && b.y >= 0 && b.width <= screenWidth && b.height <= screenHeight &&
               b.x + b.width <= screenWidth && b.y + b.height <= screenHeight;
    };
    const auto text = [](const XDriver::Box& b)
    {
        return std::to_string(b.width) + " x " + std::to_string(b.height) + " at " + std::to_string(b.x) +
               ", " + std::to_string(b.y);
    };

    auto now = box();
    snapshot("standalone-small-screen.png");
    EXPECT_TRUE(inside(now)) << "at the start: " << text(now);

    ASSERT_TRUE(driver.move(window, 0, 0));
    ASSERT_TRUE(driver.resize(window, 2000, 2000));
    now = settle();
    snapshot("standalone-small-screen-largest.png");
    EXPECT_EQ(now.width, screenWidth) << text(now);
    EXPECT_EQ(now.height, screenHeight) << text(now);

    ASSERT_TRUE(driver.resize(window, 400, 300));
    settle();
    ASSERT_TRUE(openPanel());
    now = box();
    snapshot("standalone-small-screen-settings.png");
    EXPECT_TRUE(inside(now)) << "with the panel open: " << text(now);
    ASSERT_TRUE(pressOK());
    now = box();
    EXPECT_EQ(now.width, 400) << text(now);
    EXPECT_EQ(now.height, 300) << text(now);
}
// The title shows whole beside the "Options" button at the smallest size as at the default
// one (JUCE centres it on the whole bar, where the button covered its start).
TEST_F(StandaloneWindowSystemTest, OptionsLeavesTheTitleWholeAtTheSmallestSize)
{
    ASSERT_NO_FATAL_FAILURE(start(1280, 1024));
    const auto wide = readTitleBar(driver.capture(window));
    snapshot("standalone-title-default.png");
    ASSERT_GT(wide.buttonRight, kBorder) << "no Options button found";
    ASSERT_GT(wide.titleWidth(), 40) << "no title found";

    ASSERT_TRUE(driver.resize(window, 50, 50));
    const auto smallest = settle();
    ASSERT_EQ(smallest.width, kMinimum + kFrameWidth);
    const auto narrow = readTitleBar(driver.capture(window));
    snapshot("standalone-title-smallest.png");
    std::cout << "Options ends at x " << narrow.buttonRight << ", the title spans x " << narrow.titleLeft
              << " to " << narrow.titleRight << " (" << wide.titleWidth()
              << " pixels wide at the default size)" << std::endl;
    EXPECT_GT(narrow.titleLeft, narrow.buttonRight + 1) << "the title touches the Options button";
    EXPECT_EQ(narrow.titleWidth(), wide.titleWidth()) << "the title is not shown whole";
}
} // namespace

// A large window keeps its size through the settings panel: "OK" gives back the size it had
// (before, every window taller than 80 % of the screen came back 994 pixels high on a
// 1920 x 1200 screen).
TEST_F(StandaloneWindowSystemTest, OKGivesALargeWindowItsSizeBack)
{
    ASSERT_NO_FATAL_FAILURE(start(1920, 1200));
    ASSERT_TRUE(driver.move(window, 0, 0));
    for (const auto& [width, height] : {std::pair{1920, 1200}, std::pair{1500, 1100}})
    {
        const auto name = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(name);
        ASSERT_TRUE(driver.resize(window, width, height));
        const auto before = settle();
        EXPECT_EQ(before.width, width);
        EXPECT_EQ(before.height, height);
        snapshot("standalone-large-" + name + ".png");
        ASSERT_TRUE(openPanel());
        snapshot("standalone-large-" + name + "-settings.png");
        ASSERT_TRUE(pressOK());
        const auto after = box();
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
    }
}

// A panel that reserves the screen's bottom 100 pixels, come up after the standalone started:
// asked for 5000 x 5000, the window with its frame ends within the work area, and so with the
// settings panel open (before, it took the whole screen, over the panel).
TEST_F(StandaloneWindowSystemTest, APanelsRowsStayFree)
{
    ASSERT_NO_FATAL_FAILURE(start(1920, 1200));
    ASSERT_TRUE(desktop->addPanel(100)) << "openbox did not reserve the panel's rows";
    const auto area = desktop->workArea().value_or(juce::Rectangle<int>());
    ASSERT_EQ(area, juce::Rectangle<int>(0, 0, 1920, 1100));
    const auto within = [&]
    {
        const auto framed = driver.framedGeometry(window).value_or(XDriver::Box{});
        const juce::Rectangle<int> bounds(framed.x, framed.y, framed.width, framed.height);
        return ::testing::AssertionResult(area.contains(bounds))
               << bounds.toString() << " is not within " << area.toString();
    };

    ASSERT_TRUE(driver.move(window, 0, 0));
    ASSERT_TRUE(driver.resize(window, 5000, 5000));
    settle();
    snapshot("standalone-panel-largest.png", true);
    EXPECT_TRUE(within());
    EXPECT_EQ(box().height, 1100);

    ASSERT_TRUE(driver.resize(window, 400, 300));
    ASSERT_TRUE(driver.move(window, 600, 700));
    settle();
    ASSERT_TRUE(openPanel());
    snapshot("standalone-panel-settings.png", true);
    EXPECT_TRUE(within());
    ASSERT_TRUE(pressOK());
    EXPECT_TRUE(within());
}
