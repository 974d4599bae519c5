// The LV2 plug-in in jalv, a JACK host from the package registry, on a desktop of the test's
// own (Xvfb with openbox) with a JACK server (dummy backend): the plug-in's window as jalv
// shows it, and typed into as its user types. PNGs go into "lv2-snapshots" beside the test
// binary.
#include <gtest/gtest.h>

#include <string>

#include "bridge/audiodevice/tests/JackTestServer.h"
#include "display/QVRColours.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommands.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::XDriver;

constexpr const char* kPluginUri = "http://corvane-audio.invalid/plugins/sprig-meter";
constexpr const char* kJalvGtk3 = "/usr/bin/jalv.gtk3";
constexpr const char* kJalvQt5 = "/usr/bin/jalv.qt5";

class Lv2HostSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!juce::File(kJalvGtk3).existsAsFile() || !juce::File(kJalvQt5).existsAsFile())
            GTEST_SKIP() << "jalv is not installed (scripts/install-deps.sh installs it)";
        folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                     .getParentDirectory()
                     .getChildFile("lv2-snapshots");
        folder.createDirectory();
    }

    // jalv (its GTK 3 front, or the program given) with the plug-in on a desktop of the size
    // given.
    void start(int screenWidth = 1600, int screenHeight = 1200, const std::string& program = kJalvGtk3)
    {
        desktop = std::make_unique<testing_support::XDesktop>(folder, screenWidth, screenHeight);
        ASSERT_TRUE(desktop->ready()) << desktop->problem();
        server = std::make_unique<testing_support::JackTestServer>();
        ASSERT_TRUE(server->ready()) << server->output();

        // A fresh home: the plug-in's device settings are the defaults, which show nothing
        // under the meter's bars.
        testing_support::ChildProgram::Options options;
        // jalv's Qt front has no option to leave its menu out.
        options.arguments = {kPluginUri};
        if (program == kJalvGtk3)
            options.arguments.insert(options.arguments.begin(), "--no-menu");
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["LV2_PATH"] =
            juce::File(TESSEL_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString();
        options.environment["JACK_DEFAULT_SERVER"] = server->name();
        options.outputFile = folder.getChildFile("jalv.txt").getFullPathName().toStdString();
        jalv = std::make_unique<testing_support::ChildProgram>(program, options);
        testing_support::waitUntil(
            [&]
            {
                window = driver.window(jalv->pid(), "Sprig Meter");
                return !window.empty();
            },
            30s);
        ASSERT_FALSE(window.empty()) << "jalv showed no window \"Sprig Meter\"\n" << jalv->output();
        // The plug-in's window has drawn its scale.
        ASSERT_TRUE(testing_support::waitUntil([&] { return size().width > 0 && showsMeter(); }, 20s))
            << jalv->output();
    }

    void TearDown() override
    {
        if (jalv != nullptr)
            jalv->terminate();
    }

    XDriver::Box size() const { return driver.geometry(window).value_or(XDriver::Box{}); }

    // The window with the X input focus itself (not the program's window holding it).
    static std::string inputFocus()
    {
        auto focus = XDriver::xdotool({"getwindowfocus", "-f"}).value_or("");
        return focus.substr(0, focus.find_last_not_of(" \n") + 1);
    }

    // Whether the window with the X input focus is jalv's: its window or one inside it (GTK
    // keeps the focus in a window of its own there) other than the plug-in's, the innermost.
    bool jalvHasTheKeys(const std::string& focus) const
    {
        std::string innermost;
        return !focus.empty() && inJalvsWindow(focus, innermost) && focus != innermost;
    }
    std::string innermostWindow() const
    {
        std::string innermost;
        inJalvsWindow(window, innermost);
        return innermost;
    }
    // Whether the window is jalv's or one inside it; `innermost`: the deepest inside it.
    bool inJalvsWindow(const std::string& focus, std::string& innermost) const
    {
        juce::ChildProcess xwininfo;
        if (!xwininfo.start(juce::StringArray{"xwininfo", "-tree", "-id", juce::String(window)},
                            juce::ChildProcess::wantStdOut))
            return false;
        const auto tree = xwininfo.readAllProcessOutput();
        if (!xwininfo.waitForProcessToFinish(10000) || xwininfo.getExitCode() != 0)
            return false;
        int depth = -1;
        bool found = focus == window;
        for (const auto& line : juce::StringArray::fromLines(tree))
        {
            const auto text = line.trimStart();
            if (!text.startsWith("0x"))
                continue;
            const auto id =
                juce::String(text.upToFirstOccurrenceOf(" ", false, false).getHexValue64()).toStdString();
            found = found || id == focus;
            if (line.length() - text.length() > depth)
            {
                depth = line.length() - text.length();
                innermost = id;
            }
        }
        return found;
    }

    // The settings panel's background fills the left edge of the window while it shows;
    // the meter's scale column is darker.
    bool showsPanel() const { return leftEdgeIs(QVRColours::sDialogBackgroundColor); }
    bool showsMeter() const { return leftEdgeIs(QVRColours::sBackgroundColour); }
    bool leftEdgeIs(juce::Colour colour) const { return edgePixelIs(colour, false); }
    bool rightEdgeIs(juce::Colour colour) const { return edgePixelIs(colour, true); }
    bool edgePixelIs(juce::Colour colour, bool right) const
    {
        const auto image = driver.capture(window);
        if (!image.isValid() || image.getHeight() < 200)
            return false;
        const int x = right ? image.getWidth() - 4 : 3;
        return image.getPixelAt(x, image.getHeight() / 2).getARGB() == colour.getARGB();
    }

    juce::File folder;
    testing_support::TempDirectory home;
    std::unique_ptr<testing_support::XDesktop> desktop;
    std::unique_ptr<testing_support::JackTestServer> server;
    XDriver driver{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    std::unique_ptr<testing_support::ChildProgram> jalv;
    std::string window;
};

// The settings panel opened from the header's gear at jalv's first size and at the smallest
// the user can give its window: the plug-in asks jalv for 735 x 792 and the panel shows whole.
// jalv cannot make its window smaller again when the plug-in asks for its old size after OK
// and sizes the plug-in back to its window: the window keeps the larger size, and the meter
// fills it.
TEST_F(Lv2HostSystemTest, SettingsPanelOpensWholeAndOKLeavesTheMeterFillingTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (const bool smallest : {false, true})
    {
        const std::string name = smallest ? "smallest" : "default";
        SCOPED_TRACE(name);
        if (smallest)
        {
            ASSERT_TRUE(driver.resize(window, 50, 50));
            testing_support::waitUntil([] { return false; }, 1s); // jalv sizes the plug-in
        }
        const auto before = size();
        std::cout << name << ": " << before.width << " x " << before.height
                  << "; snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-" + name + ".png"))
                  << std::endl;

        ASSERT_TRUE(driver.click(window, before.width - 15, 15)); // the header's gear
        ASSERT_TRUE(testing_support::waitUntil([&] { return showsPanel(); }, 10s)) << "no settings panel";
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                return size().width >= 735 && size().height >= 792 &&
                       rightEdgeIs(QVRColours::sDialogBackgroundColor);
            },
            10s))
            << "the window stayed " << size().width << " x " << size().height;
        const auto open = size();
        std::cout << "snapshot: "
                  << driver.snapshot(window, folder.getChildFile("jalv-" + name + "-settings.png"))
                  << std::endl;

        ASSERT_TRUE(driver.click(window, open.width / 2, open.height - 45)); // OK
        ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "the panel stayed";
        testing_support::waitUntil([] { return false; }, 1s); // jalv's answer to the smaller size
        const auto after = size();
        std::cout << "after OK: " << after.width << " x " << after.height << "; snapshot: "
                  << driver.snapshot(window, folder.getChildFile("jalv-" + name + "-after-ok.png"))
                  << std::endl;
        EXPECT_GE(after.width, before.width);
        EXPECT_GE(after.height, before.height);
        // The meter window fills jalv's window: its right scale column reaches the edge.
        EXPECT_TRUE(showsMeter());
        EXPECT_TRUE(rightEdgeIs(QVRColours::sBackgroundColour)) << "the plug-in does not fill the window";
    }
}

// On a screen lower than the panel, the window that jalv makes around the plug-in (openbox's
// title bar above it) grows only as far as the work area's bottom edge: "OK" shows on the
// screen and takes a click, and the window stays within the work area after it (before, the
// plug-in took the screen's whole height and jalv's window passed the screen's bottom).
TEST_F(Lv2HostSystemTest, OnAShortScreenTheGrownWindowAndItsOKStayOnTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(start(1024, 700));
    const juce::Rectangle<int> area(0, 0, 1024, 700);
    const auto within = [&]
    {
        const auto framed = driver.framedGeometry(window).value_or(XDriver::Box{});
        const juce::Rectangle<int> bounds(framed.x, framed.y, framed.width, framed.height);
        return ::testing::AssertionResult(area.contains(bounds))
               << bounds.toString() << " is not within " << area.toString();
    };
    const auto before = size();
    std::cout << "before: " << before.width << " x " << before.height << " at " << before.x << ", "
              << before.y
              << "; snapshot: " << driver.snapshot({}, folder.getChildFile("jalv-short-screen.png"))
              << std::endl;
    ASSERT_TRUE(driver.click(window, before.width - 15, 15)); // the header's gear
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsPanel(); }, 10s)) << "no settings panel";
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return size().width >= 735 && rightEdgeIs(QVRColours::sDialogBackgroundColor); }, 10s))
        << "the window stayed " << size().width << " x " << size().height;
    testing_support::waitUntil([] { return false; }, 1s); // jalv follows the plug-in's size
    const auto open = size();
    std::cout << "open: " << open.width << " x " << open.height << " at " << open.x << ", " << open.y
              << "; snapshot: " << driver.snapshot({}, folder.getChildFile("jalv-short-screen-settings.png"))
              << std::endl;
    EXPECT_TRUE(within());
    const auto onScreen = driver.screenGeometry(window).value_or(XDriver::Box{});
    EXPECT_LT(onScreen.y + onScreen.height - 45, area.getBottom()) << "OK is below the screen";

    ASSERT_TRUE(driver.click(window, open.width / 2, open.height - 45)); // OK
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "OK took no click";
    testing_support::waitUntil([] { return false; }, 1s);
    std::cout << "snapshot: " << driver.snapshot({}, folder.getChildFile("jalv-short-screen-after-ok.png"))
              << std::endl;
    EXPECT_TRUE(within());
}

// jalv's window with the track label shown above the meter.
class Lv2HostWithTrackLabel : public Lv2HostSystemTest
{
protected:
    void start()
    {
        const auto settings = home.get().getChildFile(".Tessel-Meter");
        ASSERT_TRUE(settings.createDirectory());
        ASSERT_TRUE(settings.getChildFile("Tessel-Meter.settings")
                        .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                         "  <VALUE name=\"ShowMeterLabel\" val=\"1\"/>\n</PROPERTIES>\n"));
        Lv2HostSystemTest::start();
    }
};

// Typing in jalv's window as its user types: a click into the System Name field, the name
// typed over the old one and "OK" rename the system, as a bridge reads it on DNS-SD; the track
// label's rename panel, clicked into, takes a typed track name, which the bridge then
// receives. Once each is done the keyboard is jalv's again: its window (or GTK's focus window
// inside it) has the X input focus, not the plug-in's.
TEST_F(Lv2HostWithTrackLabel, TypedNamesReachTheBridgeAndTheKeyboardGoesBackToJalv)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    DeviceID id;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            id = testing_support::deviceIDInHome(home.get());
            return !id.isNull();
        },
        20s));
    std::string seen;
    const auto port = testing_support::advertisedPort(browser, id, 20s, seen);
    ASSERT_NE(port, 0) << "jalv's system is not advertised; seen: " << seen;

    // The System Name field, in the panel's "System" tab, at jalv's first size.
    ASSERT_TRUE(driver.click(window, size().width - 15, 15)); // the header's gear
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsPanel(); }, 10s)) << "no settings panel";
    ASSERT_TRUE(testing_support::waitUntil([&] { return size().width >= 735; }, 10s));
    ASSERT_TRUE(driver.click(window, 97, 39)); // the "System" tab
    testing_support::waitUntil([] { return false; }, 300ms);
    ASSERT_TRUE(driver.click(window, 280, 125)); // the name field
    testing_support::waitUntil([] { return false; }, 300ms);
    ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver.type("Studio Jalv"));
    testing_support::waitUntil([] { return false; }, 300ms);
    std::cout << "focus while typing: " << inputFocus() << " (jalv's window " << window
              << "); snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-typed-name.png"))
              << std::endl;
    ASSERT_TRUE(driver.click(window, size().width / 2, size().height - 45)); // OK
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "the panel stayed";
    // A browse that began before the rename is not told the new name (the daemon answers it
    // from the record it cached): a bridge that looks now browses afresh.
    testing_support::waitUntil([] { return false; }, 2s);
    QVRBonjourBrowser laterBrowser;
    ASSERT_TRUE(laterBrowser.browse("_TesselMeter._tcp", 0));
    const auto advertised = [&] { return testing_support::advertisedName(laterBrowser, id); };
    EXPECT_TRUE(testing_support::pumpUntil([&] { return advertised() == "Studio Jalv"; }, 10s))
        << "advertised: \"" << advertised() << "\"";
    EXPECT_TRUE(testing_support::waitUntil([&] { return jalvHasTheKeys(inputFocus()); }, 5s))
        << "after OK the input focus is " << inputFocus() << ", not in jalv's window " << window
        << " outside the plug-in's";

    // The track label's rename panel: its field takes the keyboard as it opens. The label
    // spans the meter, between the scale columns (50 pixels and a gap of 10 on each side);
    // its rename icon is the left one of the two at its right end.
    testing_support::TestBridge bridge;
    ASSERT_TRUE(bridge.connect(port));
    bridge.announce();
    ASSERT_NE(bridge.next<UpdatePlugins>(), nullptr) << bridge.describe();
    ASSERT_TRUE(driver.click(window, size().width - 60 - 64 + 15, 45)); // the rename icon
    testing_support::waitUntil([] { return false; }, 500ms);
    // A click into the field, as a user places the caret, keeps the panel open.
    ASSERT_TRUE(driver.click(window, size().width - 60 - 64 + 15, 155));
    testing_support::waitUntil([] { return false; }, 500ms);
    ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver.type("Lead Vox"));
    testing_support::waitUntil([] { return false; }, 300ms);
    std::cout << "focus while typing: " << inputFocus()
              << "; snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-typed-track-name.png"))
              << std::endl;
    ASSERT_TRUE(driver.keys({"Return"}));
    EXPECT_TRUE(bridge.receivesPluginNamed("Lead Vox", 10s))
        << "the bridge received the names " << bridge.receivedPluginNames();
    std::cout << "snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-renamed-track.png"))
              << std::endl;
    EXPECT_TRUE(testing_support::waitUntil([&] { return jalvHasTheKeys(inputFocus()); }, 5s))
        << "after Return the input focus is " << inputFocus() << ", not in jalv's window " << window
        << " outside the plug-in's";
}

// In jalv's Qt front the gear asks for the panel's size, which jalv does not give: its window
// keeps its size round the plug-in. The panel fits the part of the plug-in's window that jalv
// really shows (what does not fit scrolls), "OK" on it: a System Name typed and "OK" clicked
// rename the system, as a bridge reads it on DNS-SD.
TEST_F(Lv2HostSystemTest, InJalvsQtFrontThePanelFitsTheWindowAndOKNamesTheSystem)
{
    ASSERT_NO_FATAL_FAILURE(start(1600, 1200, kJalvQt5));
    DeviceID id;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            id = testing_support::deviceIDInHome(home.get());
            return !id.isNull();
        },
        20s));
    // The plug-in's window sits below jalv's menu bar.
    const auto plugin = innermostWindow();
    const auto before = driver.geometry(plugin).value_or(XDriver::Box{});
    std::cout << "jalv.qt5: " << size().width << " x " << size().height << ", the plug-in " << before.width
              << " x " << before.height
              << "; snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-qt5.png")) << std::endl;
    ASSERT_TRUE(driver.click(plugin, before.width - 15, 15)); // the header's gear
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsPanel(); }, 10s)) << "no settings panel";
    ASSERT_TRUE(driver.click(plugin, 97, 39)); // the "System" tab
    testing_support::waitUntil([] { return false; }, 300ms);
    ASSERT_TRUE(driver.click(plugin, 280, 125)); // the name field
    testing_support::waitUntil([] { return false; }, 300ms);
    ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver.type("Studio Qt"));
    testing_support::waitUntil([] { return false; }, 1s); // the panel follows what jalv shows
    // What jalv shows of the plug-in's window: its own window's part of it.
    const auto shown = [&]
    {
        const auto outer = driver.screenGeometry(window).value_or(XDriver::Box{});
        const auto inner = driver.screenGeometry(plugin).value_or(XDriver::Box{});
        return juce::Rectangle<int>(outer.x, outer.y, outer.width, outer.height)
            .getIntersection(juce::Rectangle<int>(inner.x, inner.y, inner.width, inner.height));
    }();
    const auto grown = driver.geometry(plugin).value_or(XDriver::Box{});
    std::cout << "the plug-in asked for " << grown.width << " x " << grown.height << ", jalv shows "
              << shown.toString()
              << "; snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-qt5-settings.png"))
              << std::endl;
    ASSERT_TRUE(driver.click(juce::Point<int>(shown.getCentreX(), shown.getBottom() - 45))); // OK
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "OK took no click";
    std::cout << "snapshot: " << driver.snapshot(window, folder.getChildFile("jalv-qt5-after-ok.png"))
              << std::endl;
    // A browse that began before the rename is not told the new name (the daemon answers it
    // from the record it cached): a bridge that looks now browses afresh.
    testing_support::waitUntil([] { return false; }, 2s);
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    const auto advertised = [&] { return testing_support::advertisedName(browser, id); };
    EXPECT_TRUE(testing_support::pumpUntil([&] { return advertised() == "Studio Qt"; }, 10s))
        << "advertised: \"" << advertised() << "\"";
}
} // namespace
