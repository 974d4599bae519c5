// The plug-in in Ardour 7, as a DAW's user meets it: a session with the plug-in on a track,
// Ardour on a desktop of the test's own (Xvfb with openbox) with its dummy audio backend, and
// the plug-in's window opened from the mixer strip (testing/ArdourHost.h). Ardour's plug-in
// window is GTK's, with the plug-in's own window embedded below its toolbar. PNGs go into
// "ardour-snapshots" beside the test binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display/QVRColours.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommands.h"
#include "testing/ArdourHost.h"
#include "testing/BrowsedSystems.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ArdourHost;
using testing_support::XDriver;

class ArdourSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!ArdourHost::installed())
            GTEST_SKIP() << "Ardour 7 is not installed (scripts/install-deps.sh installs it)";
        folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                     .getParentDirectory()
                     .getChildFile("ardour-snapshots");
        folder.createDirectory();
    }

    // Ardour with the plug-in's window open, on a desktop of the size given (with a panel of
    // that height along its bottom).
    void start(ArdourHost::Format format, int screenWidth = 1600, int screenHeight = 1200,
               int panelHeight = 0)
    {
        name = format == ArdourHost::Format::lv2 ? "lv2" : "vst3";
        desktop = std::make_unique<testing_support::XDesktop>(folder, screenWidth, screenHeight);
        ASSERT_TRUE(desktop->ready()) << desktop->problem();
        if (panelHeight > 0)
        {
            ASSERT_TRUE(desktop->addPanel(panelHeight)) << "the panel reserved no rows";
        }
        const auto bundle =
            format == ArdourHost::Format::lv2
                ? juce::File(TESSEL_LV2_BUNDLE_DIR)
                : juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
        ardour = std::make_unique<ArdourHost>(folder, home.get(), format, bundle);
        ASSERT_TRUE(ardour->start(driver)) << ardour->problem() << "\n" << ardour->output();
        ASSERT_TRUE(ardour->openPluginWindow(driver)) << ardour->problem() << "\n" << ardour->output();
        editor = ardour->editorWindow();
        ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 20s)) << ardour->output();
    }

    void TearDown() override
    {
        if (ardour != nullptr)
            ardour->stop();
    }

    XDriver::Box size() const { return driver.geometry(editor).value_or(XDriver::Box{}); }
    std::string snapshot(const std::string& what) const
    {
        return driver.snapshot(ardour->pluginWindow(),
                               folder.getChildFile("ardour-" + name + "-" + what + ".png"));
    }

    // The window with the X input focus itself (not the program's window holding it).
    static std::string inputFocus()
    {
        auto focus = XDriver::xdotool({"getwindowfocus", "-f"}).value_or("");
        return focus.substr(0, focus.find_last_not_of(" \n") + 1);
    }

    // The settings panel's background fills the left edge of the plug-in's window while it
    // shows; the meter's scale column is darker.
    bool showsPanel() const { return leftEdgeIs(QVRColours::sDialogBackgroundColor); }
    bool showsMeter() const { return leftEdgeIs(QVRColours::sBackgroundColour); }
    // Read from the screen whole: a window grown past the screen's edge is shown in part.
    bool leftEdgeIs(juce::Colour colour) const
    {
        const auto box = driver.screenGeometry(editor);
        const auto image = driver.capture();
        if (!box || !image.isValid())
            return false;
        const auto shown = image.getBounds().getIntersection({box->x, box->y, box->width, box->height});
        if (shown.getHeight() < 200)
            return false;
        return image.getPixelAt(shown.getX() + 3, shown.getCentreY()).getARGB() == colour.getARGB();
    }

    // The plug-in's window as its user sees it before reaching for the gear: drawn and still.
    // On a loaded machine Ardour and the window manager may still size and place a window that
    // shows its meter already, and a click aimed from the size read before lands where the gear
    // no longer is.
    bool settled() const
    {
        return testing_support::waitUntil(
            [&]
            {
                const auto before = driver.screenGeometry(editor);
                testing_support::waitUntil([] { return false; }, 300ms);
                const auto after = driver.screenGeometry(editor);
                return before && before == after && showsMeter();
            },
            20s);
    }

    ::testing::AssertionResult openSettings()
    {
        if (!settled())
            return ::testing::AssertionFailure() << "the plug-in's window did not settle";
        const auto before = size();
        if (!driver.click(editor, before.width - 15, 15)) // the header's gear
            return ::testing::AssertionFailure() << "xdotool clicked nowhere";
        if (testing_support::waitUntil([&] { return showsPanel() && size().width >= 735; }, 10s))
            return ::testing::AssertionSuccess();
        const auto now = size();
        return ::testing::AssertionFailure()
               << (showsPanel() ? "the settings panel shows" : "no settings panel") << " in a window of "
               << now.width << " x " << now.height << " (" << before.width << " x " << before.height
               << " at the click); the screen: "
               << driver.snapshot({}, folder.getChildFile("ardour-" + name + "-no-settings.png"));
    }

    // The System Name field in the panel's "System" tab, clicked into and typed over.
    void typeSystemName(const std::string& typed)
    {
        ASSERT_TRUE(openSettings());
        ASSERT_TRUE(driver.click(editor, 97, 39)); // the "System" tab
        testing_support::waitUntil([] { return false; }, 300ms);
        ASSERT_TRUE(driver.click(editor, 280, 125)); // the name field
        testing_support::waitUntil([] { return false; }, 300ms);
        ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(driver.type(typed));
        testing_support::waitUntil([] { return false; }, 300ms);
    }

    // Ardour's own shortcut reaches Ardour: Ctrl+S, typed to whatever has the keyboard, saves
    // the session (its snapshot file is written anew).
    ::testing::AssertionResult ctrlSSavesTheSession() const
    {
        const auto file = ardour->sessionFile().getFullPathName().toStdString();
        const auto written = [&]
        {
            std::error_code error;
            const auto time = std::filesystem::last_write_time(file, error);
            return error ? std::filesystem::file_time_type() : time;
        };
        const auto before = written();
        if (!driver.keys({"ctrl+s"}))
            return ::testing::AssertionFailure() << "xdotool typed no Ctrl+S";
        if (testing_support::waitUntil([&] { return written() != before; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "Ctrl+S did not save the session " << file << "; the input focus is " << inputFocus()
               << " (" << driver.focusedWindow() << ")";
    }

    // Ardour's keyboard-focus button, at the right end of its plug-in window's toolbar: on,
    // the window keeps the keys rather than passing them on to Ardour's editor.
    bool switchKeyboardFocusOn()
    {
        const auto window = ardour->pluginWindow();
        const auto box = driver.geometry(window).value_or(XDriver::Box{});
        const auto lit = [&]
        {
            const auto image = driver.capture(window);
            if (!image.isValid() || image.getWidth() < 30)
                return false;
            const auto pixel = image.getPixelAt(image.getWidth() - 24, 16);
            return pixel.getGreen() > pixel.getRed() + 40;
        };
        return !lit() && driver.click(window, box.width - 24, 16) && testing_support::waitUntil(lit, 5s);
    }

    juce::File folder;
    testing_support::TempDirectory home;
    std::unique_ptr<testing_support::XDesktop> desktop;
    XDriver driver{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    std::unique_ptr<ArdourHost> ardour;
    std::string editor;
    std::string name;
};

// With the track label shown above the meter.
class ArdourTyping : public ArdourSystemTest, public ::testing::WithParamInterface<ArdourHost::Format>
{
protected:
    void start(ArdourHost::Format format)
    {
        const auto settings = home.get().getChildFile(".Tessel-Meter");
        ASSERT_TRUE(settings.createDirectory());
        ASSERT_TRUE(settings.getChildFile("Tessel-Meter.settings")
                        .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                         "  <VALUE name=\"ShowMeterLabel\" val=\"1\"/>\n</PROPERTIES>\n"));
        ArdourSystemTest::start(format);
    }
};

// Typing in Ardour's plug-in window as its user types. The track label's rename panel,
// clicked into, takes a typed track name, which a bridge then receives. A click into the
// System Name field, the name typed over the old one and "OK" rename the system, as a bridge
// reads it on DNS-SD; the same with Ardour's keyboard-focus button on. Once Return or "OK"
// has let the keyboard go it is Ardour's again, as before any typing: the X input focus is in
// its plug-in window, outside the plug-in's own, and Ardour's own shortcut acts (Ctrl+S saves
// the session), also after a further click on the meter, as after a click on it before any
// typing.
TEST_P(ArdourTyping, ATypedSystemNameIsAdvertisedAndTheKeyboardGoesBackToArdour)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    DeviceID id;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            id = testing_support::deviceIDInHome(home.get());
            return !id.isNull();
        },
        20s));
    std::cout << "snapshot: " << snapshot("default") << std::endl;
    ASSERT_TRUE(ctrlSSavesTheSession()) << "before any typing";
    ASSERT_TRUE(driver.click(editor, size().width / 2, size().height / 2)); // the meter
    testing_support::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(ctrlSSavesTheSession()) << "after a click on the meter";

    // The track label's rename panel: the label spans the meter, between the scale columns
    // (50 pixels and a gap of 10 on each side); its rename icon is the left one of the two at
    // its right end.
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    std::string seen;
    const auto port = testing_support::advertisedPort(browser, id, 20s, seen);
    ASSERT_NE(port, 0) << "Ardour's system is not advertised; seen: " << seen;
    testing_support::TestBridge bridge;
    ASSERT_TRUE(bridge.connect(port));
    bridge.announce();
    ASSERT_NE(bridge.next<UpdatePlugins>(), nullptr) << bridge.describe();
    const int iconX = size().width - 60 - 64 + 15;
    ASSERT_TRUE(driver.click(editor, iconX, 45)); // the rename icon
    testing_support::waitUntil([] { return false; }, 500ms);
    ASSERT_TRUE(driver.click(editor, iconX, 155)); // into the field, as a user places the caret
    testing_support::waitUntil([] { return false; }, 500ms);
    ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver.type("Lead Vox"));
    testing_support::waitUntil([] { return false; }, 300ms);
    std::cout << "focus while typing: " << inputFocus() << "; snapshot: " << snapshot("typed-track-name")
              << std::endl;
    ASSERT_TRUE(driver.keys({"Return"}));
    EXPECT_TRUE(bridge.receivesPluginNamed("Lead Vox", 10s))
        << "the bridge received the names " << bridge.receivedPluginNames();
    std::cout << "snapshot: " << snapshot("renamed-track") << std::endl;
    EXPECT_TRUE(testing_support::waitUntil([&] { return ardour->ardourHasTheKeys(inputFocus()); }, 5s))
        << "after Return the input focus is " << inputFocus() << ", not in Ardour's plug-in window "
        << ardour->pluginWindow() << " outside the plug-in's " << editor;
    EXPECT_TRUE(ctrlSSavesTheSession()) << "after the track name's Return";

    for (const bool keyboardFocusButton : {false, true})
    {
        SCOPED_TRACE(keyboardFocusButton ? "keyboard-focus button on" : "keyboard-focus button off");
        if (keyboardFocusButton)
        {
            ASSERT_TRUE(switchKeyboardFocusOn()) << "the keyboard-focus button did not light";
        }
        const std::string typed = keyboardFocusButton ? "Studio Ardour Keys" : "Studio Ardour";
        ASSERT_NO_FATAL_FAILURE(typeSystemName(typed));
        std::cout << "focus while typing: " << inputFocus() << " (the plug-in's window " << editor
                  << "); snapshot: "
                  << snapshot(keyboardFocusButton ? "typed-name-focus-button" : "typed-name") << std::endl;
        ASSERT_TRUE(driver.click(editor, size().width / 2, size().height - 45)); // OK
        ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "the panel stayed";

        // A browse that began before the rename is not told the new name (the daemon answers
        // it from the record it cached): a bridge that looks now browses afresh.
        testing_support::waitUntil([] { return false; }, 2s);
        QVRBonjourBrowser laterBrowser;
        ASSERT_TRUE(laterBrowser.browse("_TesselMeter._tcp", 0));
        const auto advertised = [&] { return testing_support::advertisedName(laterBrowser, id); };
        EXPECT_TRUE(testing_support::pumpUntil([&] { return advertised() == typed; }, 10s))
            << "advertised: \"" << advertised() << "\"";
        EXPECT_TRUE(testing_support::waitUntil([&] { return ardour->ardourHasTheKeys(inputFocus()); }, 5s))
            << "after OK the input focus is " << inputFocus() << ", not in Ardour's plug-in window "
            << ardour->pluginWindow() << " outside the plug-in's " << editor;
        // With the button on the plug-in's window keeps the keys, Ardour's shortcuts included.
        if (!keyboardFocusButton)
        {
            EXPECT_TRUE(ctrlSSavesTheSession()) << "after OK";
            ASSERT_TRUE(driver.click(editor, size().width / 2, size().height / 2)); // the meter
            testing_support::waitUntil([] { return false; }, 300ms);
            EXPECT_TRUE(ctrlSSavesTheSession()) << "after OK and a click on the meter";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArdourTyping,
                         ::testing::Values(ArdourHost::Format::lv2, ArdourHost::Format::vst3),
                         [](const auto& info)
                         { return info.param == ArdourHost::Format::lv2 ? "LV2" : "VST3"; });

class ArdourShortScreen : public ArdourSystemTest, public ::testing::WithParamInterface<ArdourHost::Format>
{
};

// On a screen lower than the settings panel, with a panel of the desktop's along its bottom,
// Ardour's window round the plug-in (openbox's title bar and Ardour's toolbar above it) opens
// within the work area and grows only as far as its bottom edge: "OK" shows on the screen and
// takes a click, and the window stays within the work area after it.
TEST_P(ArdourShortScreen, TheGrownWindowAndItsOKStayOnTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), 1024, 700, 100));
    const auto area = desktop->workArea().value_or(juce::Rectangle<int>(0, 0, 1024, 600));
    const auto within = [&]
    {
        const auto framed = driver.framedGeometry(ardour->pluginWindow()).value_or(XDriver::Box{});
        const juce::Rectangle<int> bounds(framed.x, framed.y, framed.width, framed.height);
        return ::testing::AssertionResult(area.contains(bounds))
               << bounds.toString() << " is not within " << area.toString();
    };
    std::cout << "snapshot: "
              << driver.snapshot({}, folder.getChildFile("ardour-" + name + "-short-screen.png"))
              << std::endl;
    EXPECT_TRUE(within()) << "as it opens";
    const auto opened = openSettings();
    testing_support::waitUntil([] { return false; }, 1s); // Ardour follows the plug-in's size
    const auto open = size();
    std::cout << "open: " << open.width << " x " << open.height << "; snapshot: "
              << driver.snapshot({}, folder.getChildFile("ardour-" + name + "-short-screen-settings.png"))
              << std::endl;
    ASSERT_TRUE(opened);
    EXPECT_TRUE(within()) << "with the settings panel";
    const auto onScreen = driver.screenGeometry(editor).value_or(XDriver::Box{});
    EXPECT_LT(onScreen.y + onScreen.height - 45, area.getBottom()) << "OK is below the work area";

    ASSERT_TRUE(driver.click(editor, open.width / 2, open.height - 45)); // OK
    ASSERT_TRUE(testing_support::waitUntil([&] { return showsMeter(); }, 10s)) << "OK took no click";
    testing_support::waitUntil([] { return false; }, 1s);
    std::cout << "snapshot: "
              << driver.snapshot({}, folder.getChildFile("ardour-" + name + "-short-screen-after-ok.png"))
              << std::endl;
    EXPECT_TRUE(within());
}
INSTANTIATE_TEST_SUITE_P(Formats, ArdourShortScreen,
                         ::testing::Values(ArdourHost::Format::lv2, ArdourHost::Format::vst3),
                         [](const auto& info)
                         { return info.param == ArdourHost::Format::lv2 ? "LV2" : "VST3"; });
} // namespace
