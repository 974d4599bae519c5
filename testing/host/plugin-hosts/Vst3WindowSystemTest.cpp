// The VST3 plug-in in JUCE's own plug-in host, as a DAW shows it: the host's window (this
// process's, on a desktop of the test's own: Xvfb with openbox) embeds the plug-in's view and
// follows the sizes the plug-in asks for. The settings panel opened with a click on the
// header's gear grows the window to 735 x 792, and "OK" gives it its size back; a System Name
// typed into the panel renames the system, and the keyboard is the host's again after "OK".
// PNGs go into "vst3-snapshots" beside the test binary.
#include <gtest/gtest.h>

// The window system, whose connection to the test's desktop ends before the desktop does.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

#include "foundation/QVRBonjourBrowser.h"
#include "testing/BrowsedSystems.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;

TEST(Vst3WindowSystemTest, SettingsPanelGrowsTheHostsWindowAndOKGivesItsSizeBack)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile("vst3-snapshots");
    folder.createDirectory();
    testing_support::XDesktop desktop(folder, 1280, 1024);
    ASSERT_TRUE(desktop.ready()) << desktop.problem();
    // This process's windows are on the desktop until it goes: the window system's connection
    // to it is closed first (Xlib would end the process on the lost connection), after the
    // window and the instance below, and the home comes back.
    struct OnTheDesktopOnly
    {
        juce::String earlierHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
        ~OnTheDesktopOnly()
        {
            juce::XWindowSystem::deleteInstance();
            setenv("HOME", earlierHome.toRawUTF8(), 1);
        }
    } onTheDesktopOnly;
    // A home of its own: the plug-in's device settings are the defaults. The plug-in's library
    // stays loaded for the life of the process and keeps the settings of the home it found
    // first, so every run of the test in one process has that home (and types a name of its
    // own).
    static testing_support::TempDirectory home;
    static int run = 0;
    const auto typedName = "Studio Host " + std::to_string(++run);
    setenv("HOME", home.get().getFullPathName().toRawUTF8(), 1);

    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : manager.getFormats())
        if (candidate->getName() == "VST3")
            format = candidate;
    ASSERT_NE(format, nullptr);
    const auto bundle = juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile(descriptions, bundle.getFullPathName());
    ASSERT_EQ(descriptions.size(), 1) << bundle.getFullPathName();
    juce::String error;
    auto instance = manager.createPluginInstance(*descriptions[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar |
                         juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setTopLeftPosition(40, 40);
    editor->setVisible(true);
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return editor->getWidth() >= 200 && editor->isShowing(); }, 10s));
    testing_support::pumpFor(500ms);
    const auto before = editor->getBounds();
    ASSERT_NE(editor->getPeer(), nullptr);
    const auto window =
        std::to_string(reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle()));
    testing_support::XDriver driver{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    std::cout << "host window " << before.getWidth() << " x " << before.getHeight()
              << "; snapshot: " << driver.snapshot(window, folder.getChildFile("vst3-default.png"))
              << std::endl;

    ASSERT_TRUE(driver.click(window, before.getWidth() - 15, 15)); // the header's gear
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return editor->getWidth() == 735 && editor->getHeight() == 792; }, 10s))
        << "the host's window is " << editor->getWidth() << " x " << editor->getHeight();
    testing_support::pumpFor(500ms);
    std::cout << "snapshot: " << driver.snapshot(window, folder.getChildFile("vst3-settings.png"))
              << std::endl;

    // The System Name field in the "System" tab, typed into as its user types.
    ASSERT_TRUE(driver.click(window, 97, 39));
    testing_support::pumpFor(300ms);
    ASSERT_TRUE(driver.click(window, 280, 125));
    testing_support::pumpFor(300ms);
    ASSERT_TRUE(driver.keys({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver.type(typedName));
    testing_support::pumpFor(500ms);
    std::cout << "snapshot: " << driver.snapshot(window, folder.getChildFile("vst3-typed-name.png"))
              << std::endl;

    ASSERT_TRUE(driver.click(window, editor->getWidth() / 2, editor->getHeight() - 45)); // OK
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return editor->getWidth() == before.getWidth() && editor->getHeight() == before.getHeight(); },
        10s))
        << "the host's window is " << editor->getWidth() << " x " << editor->getHeight();
    testing_support::pumpFor(500ms);
    std::cout << "snapshot: " << driver.snapshot(window, folder.getChildFile("vst3-after-ok.png"))
              << std::endl;

    // A bridge that looks now reads the typed name; the host's window has the keyboard.
    const auto id = testing_support::deviceIDInHome(home.get());
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    std::string advertised;
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto devices = browser.getAvailableDevices();
            const auto found = devices.find(id);
            advertised = found == devices.end() ? std::string() : found->second.name;
            return advertised == typedName;
        },
        10s))
        << "advertised: \"" << advertised << "\"";
    std::string focus;
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            focus = testing_support::XDriver::xdotool({"getwindowfocus", "-f"}).value_or("");
            focus = focus.substr(0, focus.find_last_not_of(" \n") + 1);
            return focus == window;
        },
        5s))
        << "after OK the input focus is " << focus << ", not the host's window " << window;
}
} // namespace
