#include <gtest/gtest.h>

#include <sys/wait.h>

#include <iostream>
#include <thread>

#include "bridge/app/tests/GantryProcess.h"
#include "bridge/app/tests/ScreenCapture.h"
#include "testing/FakePluginSystem.h"
#include "testing/PrivateDisplay.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace
{
// The test's display has no window manager.
const XDriver xdriver{{}, XDriver::Focus::direct};

juce::File snapshotFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getChildFile("gantry-snapshots");
    folder.createDirectory();
    return folder;
}

// The window (0: the whole screen) as the X server shows it, into a PNG beside the binary.
bool snapshot(const juce::String& window, const char* name)
{
    const auto image = captureXWindow(static_cast<unsigned long>(window.getLargeIntValue()));
    if (!image.isValid())
        return false;
    const auto file = snapshotFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
        return false;
    std::cout << "snapshot: " << file.getFullPathName() << std::endl;
    return true;
}

DeviceID idStartingWith(uint8_t first)
{
    auto text = juce::String("000102030405060708090A0B0C0D0E0F");
    text = juce::String::toHexString(static_cast<int>(first)).paddedLeft('0', 2).toUpperCase() +
           text.substring(2);
    return DeviceID::fromString(text.toStdString());
}

FakePluginSystem::Options systemNamed(const std::string& name, uint8_t first)
{
    FakePluginSystem::Options options;
    options.id = idStartingWith(first);
    options.name = name;
    return options;
}

// Two advertised plug-in systems with two instances each, metering, that the bridge
// remembers; the bridge runs in its own home folder.
class GantryLifecycleSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!testing_support::hasDisplay())
            GTEST_SKIP() << "needs a display (xvfb-run)";
        for (auto* system : {&stage, &booth})
        {
            FakePluginSystem::Instance a, b;
            a.name = system == &stage ? "Kick" : "Vox";
            b.name = system == &stage ? "Snare" : "Guitar";
            system->setInstances({a, b});
            system->setMeterLevel(-12.0f);
            system->startMeterData(20ms);
        }
        ASSERT_TRUE(stage.advertise(0xFFFFFFFFu, "Stage"));
        ASSERT_TRUE(booth.advertise(0xFFFFFFFFu, "Booth"));
        GantryProcess::prepareHome(home.get());
        const auto settings = GantryProcess::settingsFile(home.get());
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                 "  <VALUE name=\"DeviceIDs\"><DeviceIDs><Device id=\"" +
                                 juce::String(stage.id().toString()) + "\" name=\"Stage\"/><Device id=\"" +
                                 juce::String(booth.id().toString()) +
                                 "\" name=\"Booth\"/></DeviceIDs></VALUE>\n</PROPERTIES>\n");
    }

    juce::String setting(const juce::File& homeFolder, const char* key) const
    {
        const auto xml = juce::parseXML(GantryProcess::settingsFile(homeFolder));
        auto* value = xml != nullptr ? xml->getChildByAttribute("name", key) : nullptr;
        return value != nullptr ? value->getStringAttribute("val") : juce::String();
    }

    // Started, with both systems connected and their meters laid out.
    static juce::String startAndFindMainWindow(GantryProcess& gantry, FakePluginSystem& a,
                                               FakePluginSystem& b, const juce::String& title)
    {
        if (!gantry.waitUntilStarted())
            return {};
        if (!waitUntil([&] { return gantry.visibleWindows(title).size() == 1; }, 20s))
            return {};
        if (!a.waitForBridges(1, 20s) || !b.waitForBridges(1, 20s))
            return {};
        std::this_thread::sleep_for(1500ms);
        return gantry.visibleWindows(title)[0];
    }

    static void expectCleanExit(const std::optional<int>& status)
    {
        ASSERT_TRUE(status.has_value()) << "the bridge did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }

    FakePluginSystem stage{systemNamed("Stage", 0xC0)};
    FakePluginSystem booth{systemNamed("Booth", 0x40)};
    TempDirectory home;
};
} // namespace

// The window's menu bar: View > Toggle Universe View swaps to the universe view, its key
// (Ctrl+U) swaps back; Window > About Box... opens the About window, a click closes it.
TEST_F(GantryLifecycleSystemTest, theMenusSwitchTheViewAndOpenTheAboutWindow)
{
    GantryProcess gantry(home.get());
    const auto window = startAndFindMainWindow(gantry, stage, booth, {});
    ASSERT_TRUE(window.isNotEmpty()) << gantry.output();
    EXPECT_TRUE(snapshot(window, "menus-1-system-view.png"));

    // "Tessel Gantry", "Setup", "View", "Window" across the top of the window.
    ASSERT_TRUE(xdriver.click(window.toStdString(), 218, 11));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot("0", "menus-2-view-menu.png"));
    ASSERT_TRUE(xdriver.keys({"Down", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return setting(home.get(), "UseUniversalMeterComponent") == "1"; }, 10s));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot(window, "menus-3-universe-view.png"));

    ASSERT_TRUE(xdriver.key(window.toStdString(), "ctrl+u"));
    ASSERT_TRUE(waitUntil([&] { return setting(home.get(), "UseUniversalMeterComponent") == "0"; }, 10s));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot(window, "menus-4-system-view-again.png"));

    ASSERT_TRUE(xdriver.click(window.toStdString(), 288, 11));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot("0", "menus-5-window-menu.png"));
    ASSERT_TRUE(xdriver.keys({"Down", "Down", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("About").size() == 1; }, 10s));
    const auto about = gantry.visibleWindows("About")[0];
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(snapshot("0", "menus-6-about.png"));
    ASSERT_TRUE(xdriver.click(about.toStdString(), 200, 100));
    EXPECT_TRUE(waitUntil([&] { return gantry.visibleWindows("About").isEmpty(); }, 10s));

    expectCleanExit(gantry.stopWith(SIGTERM));
}

// A moved window is a change: Ctrl+Q asks "Unsaved Changes"; Save asks for a file (the
// suggested one taken with Return), writes it and quits. A second start given that file
// on its command line shows its systems under the document's title, though it remembers
// no systems of its own (the dialog that start-up opened for that goes with the start-up
// configuration).
TEST_F(GantryLifecycleSystemTest, quittingAsksToSaveAndTheNextStartOpensTheSavedDocument)
{
    const auto saved = home.get().getChildFile("Documents/unnamed.qvrcfg");
    {
        GantryProcess gantry(home.get());
        const auto window = startAndFindMainWindow(gantry, stage, booth, {});
        ASSERT_TRUE(window.isNotEmpty()) << gantry.output();
        ASSERT_TRUE(xdriver.move(window.toStdString(), 40, 60));
        std::this_thread::sleep_for(700ms);

        ASSERT_TRUE(xdriver.key(window.toStdString(), "ctrl+q"));
        ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("Unsaved Changes").size() == 1; }, 10s));
        const auto prompt = gantry.visibleWindows("Unsaved Changes")[0];
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(snapshot("0", "quit-1-unsaved-changes.png"));
        EXPECT_TRUE(gantry.running());

        ASSERT_TRUE(xdriver.key(prompt.toStdString(), "Return"));
        ASSERT_TRUE(waitUntil(
            [&] { return gantry.visibleWindows("Save Tessel Gantry Configuration").size() == 1; }, 10s));
        const auto chooser = gantry.visibleWindows("Save Tessel Gantry Configuration")[0];
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(snapshot("0", "quit-2-save-chooser.png"));
        ASSERT_TRUE(xdriver.key(chooser.toStdString(), "Return"));
        expectCleanExit(gantry.waitForExit(20s));
    }
    const auto xml = juce::parseXML(saved);
    ASSERT_NE(xml, nullptr) << saved.getFullPathName();
    EXPECT_EQ(xml->getIntAttribute("windowPositionX"), 40);
    int devices = 0;
    for (auto* child : xml->getChildIterator())
        devices += child->hasTagName("device") ? 1 : 0;
    EXPECT_EQ(devices, 2);

    TempDirectory secondHome;
    GantryProcess::prepareHome(secondHome.get());
    GantryProcess gantry(secondHome.get(), {saved.getFullPathName().toStdString()});
    const auto window = startAndFindMainWindow(gantry, stage, booth, "Gantry: Configuration - unnamed");
    ASSERT_TRUE(window.isNotEmpty()) << gantry.output();
    EXPECT_TRUE(gantry.visibleWindows("Add or Remove Systems").isEmpty());
    EXPECT_TRUE(snapshot(window, "quit-3-second-start-opened.png"));
    expectCleanExit(gantry.stopWith(SIGTERM));
    const auto trace = gantry.trace();
    EXPECT_NE(trace.find("GantryApplication::openDocument - " + saved.getFullPathName().toStdString()),
              std::string::npos);
}

// Demo mode's own edits are no unsaved changes: a bridge started in demo mode quits on
// Ctrl+Q without asking, though the demo has built its systems and its script has begun.
// A window the engineer moved during the demo is a change of theirs: Ctrl+Q asks.
TEST_F(GantryLifecycleSystemTest, quittingDuringADemoAsksOnlyAboutTheEngineersChanges)
{
    for (const bool moved : {false, true})
    {
        SCOPED_TRACE(moved ? "window moved" : "demo alone");
        TempDirectory demoHome;
        GantryProcess::prepareHome(demoHome.get());
        GantryProcess gantry(demoHome.get(), {"--demo"});
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows().size() == 1; }, 20s)) << gantry.output();
        const auto window = gantry.visibleWindows()[0];
        // Past the script's first delay, so that it has hidden a system.
        std::this_thread::sleep_for(6500ms);
        if (moved)
        {
            ASSERT_TRUE(xdriver.move(window.toStdString(), 40, 60));
            std::this_thread::sleep_for(700ms);
        }
        ASSERT_TRUE(xdriver.key(window.toStdString(), "ctrl+q"));
        if (!moved)
        {
            expectCleanExit(gantry.waitForExit(20s));
            EXPECT_NE(gantry.trace().find("GantryApplication::systemRequestedQuit"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("Unsaved Changes").size() == 1; }, 10s));
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(snapshot("0", "quit-demo-window-moved.png"));
        ASSERT_TRUE(xdriver.key(gantry.visibleWindows("Unsaved Changes")[0].toStdString(), "d"));
        expectCleanExit(gantry.waitForExit(20s));
    }
}

// Two bridges of one user started together, remembering no system: each adds one of the
// two advertised systems in its Add or Remove Systems window. Both systems are remembered
// afterwards, and a snapshot shows the two windows with their own system ticked.
TEST_F(GantryLifecycleSystemTest, twoBridgesOfOneUserEachAddingASystemRememberBoth)
{
    GantryProcess::settingsFile(home.get()).deleteFile();
    GantryProcess first(home.get());
    GantryProcess second(home.get());
    std::vector<std::string> dialogs;
    for (auto* gantry : {&first, &second})
    {
        ASSERT_TRUE(
            waitUntil([&] { return gantry->visibleWindows("Add or Remove Systems").size() == 1; }, 30s))
            << gantry->output();
        dialogs.push_back(gantry->visibleWindows("Add or Remove Systems")[0].toStdString());
    }
    // Side by side (both open in the middle of the screen); the rows are ordered by
    // DeviceID: Booth first, then Stage.
    ASSERT_TRUE(xdriver.move(dialogs[0], 20, 40));
    ASSERT_TRUE(xdriver.move(dialogs[1], 460, 40));
    const auto listed = [&](const std::string& dialog)
    {
        const auto image = captureXWindow(std::stoul(dialog));
        int light = 0;
        for (int y = 62; y < 96 && y < image.getHeight(); ++y)
            for (int x = 40; x < 300 && x < image.getWidth(); ++x)
                light += image.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
        return light > 30; // the second row's name
    };
    for (const auto& dialog : dialogs)
        ASSERT_TRUE(waitUntil([&] { return listed(dialog); }, 20s)) << "both systems listed";
    ASSERT_TRUE(xdriver.click(dialogs[0], 150, 47)); // Booth
    ASSERT_TRUE(xdriver.click(dialogs[1], 150, 79)); // Stage
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(snapshot("0", "two-bridges-each-adding-a-system.png"));
    for (const auto& dialog : dialogs)
        ASSERT_TRUE(xdriver.holdKey(dialog, "Return"));
    std::this_thread::sleep_for(4s); // each saves its settings 3 s after its change
    expectCleanExit(first.stopWith(SIGTERM));
    expectCleanExit(second.stopWith(SIGTERM));

    const auto xml = juce::parseXML(GantryProcess::settingsFile(home.get()));
    ASSERT_NE(xml, nullptr);
    auto* value = xml->getChildByAttribute("name", "DeviceIDs");
    ASSERT_NE(value, nullptr) << GantryProcess::settingsFile(home.get()).loadFileAsString();
    auto* list = value->getChildByName("DeviceIDs");
    ASSERT_NE(list, nullptr);
    juce::StringArray remembered;
    for (auto* device : list->getChildIterator())
        remembered.add(device->getStringAttribute("name"));
    remembered.sort(false);
    EXPECT_EQ(remembered.joinIntoString(", "), "Booth, Stage");
}
