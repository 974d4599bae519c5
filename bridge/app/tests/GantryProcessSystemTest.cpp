#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <regex>
#include <thread>

#include "bridge/app/tests/GantryProcess.h"
#include "bridge/app/tests/ScreenCapture.h"
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "testing/BadFiles.h"
#include "testing/ForeignXServer.h"
#include "testing/PrivateDisplay.h"
#include "testing/Snapshot.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace
{
// The test's display has no window manager.
const XDriver xdriver{{}, XDriver::Focus::direct};

class GantryProcessSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bridge sends the wake-up datagram and browses DNS-SD: only inside the test
        // network. Its window needs a display (Xvfb).
        if (!insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!testing_support::hasDisplay())
            GTEST_SKIP() << "needs a display (xvfb-run)";
        GantryProcess::prepareHome(home.get());
    }

    std::unique_ptr<juce::XmlElement> settings() const
    {
        return juce::parseXML(GantryProcess::settingsFile(home.get()));
    }

    juce::String setting(const char* key) const
    {
        const auto xml = settings();
        if (xml == nullptr)
            return {};
        auto* value = xml->getChildByAttribute("name", key);
        return value != nullptr ? value->getStringAttribute("val") : juce::String();
    }

    void writeSettings(const juce::String& values) const
    {
        const auto file = GantryProcess::settingsFile(home.get());
        file.getParentDirectory().createDirectory();
        file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values +
                             "</PROPERTIES>\n");
    }

    static void expectCleanExit(const std::optional<int>& status)
    {
        ASSERT_TRUE(status.has_value()) << "the bridge did not end";
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        if (WIFEXITED(*status))
        {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
    }

    TempDirectory home;
};

const std::regex kDeviceIdForm("[0-9A-F]{32}");
} // namespace

TEST_F(GantryProcessSystemTest, FirstStartWritesTheSettingsAndTheSecondKeepsItsIdentity)
{
    std::string firstID;
    {
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        EXPECT_TRUE(waitUntil([&] { return gantry.visibleWindows("Add or Remove Systems").size() == 1; }))
            << "no remembered systems: the systems dialog opens";
        expectCleanExit(gantry.stopWith(SIGTERM));
        const auto trace = gantry.trace();
        EXPECT_NE(trace.find("GantryApplication::initialise - done"), std::string::npos) << trace;
        EXPECT_NE(trace.find("GantryApplication::showAddRemoveDevices"), std::string::npos)
            << "no remembered systems: the systems dialog opens";
        EXPECT_NE(trace.find("BridgeClientMgr::BridgeClientMgr - new DeviceID"), std::string::npos);
        EXPECT_NE(trace.find("GantryApplication::initAudioDeviceManager - ERROR NO DEVICE MANAGER"),
                  std::string::npos);
    }
    EXPECT_EQ(setting("IPAddress"), "0.0.0.0");
    firstID = setting("DeviceID").toStdString();
    EXPECT_TRUE(std::regex_match(firstID, kDeviceIdForm)) << firstID;
    const auto xml = settings();
    ASSERT_NE(xml, nullptr);
    auto* colours = xml->getChildByAttribute("name", "meterColors");
    ASSERT_NE(colours, nullptr);
    ASSERT_NE(colours->getChildByName("meterColors"), nullptr);
    EXPECT_EQ(colours->getChildByName("meterColors")->getNumChildElements(), 94);
    // First start: the set-up folder exists, no set-up file was written.
    const auto folder = home.get().getChildFile("Documents/Gantry Device Settings");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);

    GantryProcess::traceFile(home.get()).deleteFile();
    GantryProcess again(home.get());
    ASSERT_TRUE(again.waitUntilStarted()) << again.output();
    expectCleanExit(again.stopWith(SIGINT));
    EXPECT_EQ(setting("DeviceID").toStdString(), firstID) << "the bridge keeps its identity";
    EXPECT_EQ(again.trace().find("BridgeClientMgr::BridgeClientMgr - new DeviceID"), std::string::npos);
}

// Six bridges starting at once on one display, each of its own user, each with a file it
// cannot read: an empty configuration or an oversize template on its command line, or
// garbage for its settings. Every one shows its window and ends in order on SIGTERM.
TEST_F(GantryProcessSystemTest, SixBridgesStartingAtOnceWithUnreadableFilesShowTheirWindowsAndEndInOrder)
{
    std::vector<std::unique_ptr<TempDirectory>> homes;
    std::vector<std::unique_ptr<GantryProcess>> bridges;
    juce::Random random(4242);
    for (int n = 0; n < 6; ++n)
    {
        homes.push_back(std::make_unique<TempDirectory>());
        const auto& bridgeHome = homes.back()->get();
        GantryProcess::prepareHome(bridgeHome);
        std::vector<std::string> arguments;
        if (n % 3 == 0)
        {
            const auto empty = bridgeHome.getChildFile("studio.qvrcfg");
            ASSERT_TRUE(empty.create());
            arguments.push_back(empty.getFullPathName().toStdString());
        }
        else if (n % 3 == 1)
        {
            // 100 MB, as a sparse file: the bridge refuses it by its size.
            const auto large = bridgeHome.getChildFile("studio.qvrtmp");
            {
                juce::FileOutputStream out(large);
                ASSERT_TRUE(out.openedOk());
                ASSERT_TRUE(out.setPosition(100 * 1024 * 1024 - 1));
                out.writeByte(1);
            }
            arguments.push_back(large.getFullPathName().toStdString());
        }
        else
        {
            juce::MemoryBlock garbage(4096);
            for (size_t i = 0; i < garbage.getSize(); ++i)
                garbage[i] = static_cast<char>(random.nextInt(256));
            const auto file = GantryProcess::settingsFile(bridgeHome);
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithData(garbage.getData(), garbage.getSize()));
        }
        bridges.push_back(std::make_unique<GantryProcess>(bridgeHome, arguments));
    }
    for (size_t n = 0; n < bridges.size(); ++n)
        EXPECT_TRUE(bridges[n]->waitUntilStarted(60s)) << "bridge " << n << ":\n" << bridges[n]->output();
    for (size_t n = 0; n < bridges.size(); ++n)
        if (bridges[n]->running())
        {
            SCOPED_TRACE("bridge " + std::to_string(n));
            expectCleanExit(bridges[n]->stopWith(SIGTERM, 30s));
        }
}

// Either signal ends the message loop; the shut-down then deletes in its order and the
// program exits with 0.
TEST_F(GantryProcessSystemTest, SigintAndSigtermShutDownInOrder)
{
    for (int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        GantryProcess::traceFile(home.get()).deleteFile();
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        expectCleanExit(gantry.stopWith(signalNumber));
        const auto trace = gantry.trace();
        const std::vector<std::string> order = {
            signalNumber == SIGINT ? "GantryApplication - SIGINT received, quitting"
                                   : "GantryApplication - SIGTERM received, quitting",
            "GantryApplication::shutdown - start",
            "GantryApplication::shutdown - demo stopped",
            "GantryApplication::shutdown - dialogs closed",
            "GantryApplication::shutdown - command manager deleted",
            "MainWindow::~MainWindow",
            "GantryApplication::shutdown - main window deleted",
            "GantryApplication::shutdown - configuration deleted",
            "BridgeClientMgr::stop",
            "GantryApplication::shutdown - client manager deleted",
            "GantryApplication::shutdown - audio-device meter manager deleted",
            "GantryApplication::shutdown - timecode reader released",
            "GantryApplication::shutdown - audio device manager deleted",
            "GantryApplication::shutdown - settings deleted",
            "GantryApplication::shutdown - done",
        };
        const auto at = linePositions(trace, order);
        for (size_t i = 0; i < order.size(); ++i)
        {
            EXPECT_GE(at[i], 0) << "missing: " << order[i];
            if (i > 0)
            {
                EXPECT_LT(at[i - 1], at[i]) << order[i - 1] << " before " << order[i];
            }
        }
    }
}

// A stop asked for while the bridge is still starting (a service manager's stop, a second
// Ctrl+C) ends it whatever moment it comes at: at once while the quit handler is not in place
// (nothing of the user's is open yet), in order once it is.
TEST_F(GantryProcessSystemTest, ASigtermWhileStartingEndsTheBridgeAtOnceOrInOrder)
{
    for (const auto delay : {0ms, 20ms, 100ms, 300ms})
    {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms into the start");
        GantryProcess::traceFile(home.get()).deleteFile();
        GantryProcess gantry(home.get());
        std::this_thread::sleep_for(delay);
        const auto status = gantry.stopWith(SIGTERM);
        ASSERT_TRUE(status.has_value()) << "the bridge did not end";
        if (WIFSIGNALED(*status))
        {
            EXPECT_EQ(WTERMSIG(*status), SIGTERM);
            continue;
        }
        expectCleanExit(status);
        EXPECT_NE(gantry.trace().find("GantryApplication::shutdown - done"), std::string::npos)
            << gantry.trace();
    }
}

// A bridge held before its start has finished (its display accepts the connection and never
// answers, as an X server that has just reset may) still ends at once on SIGTERM and Ctrl-C.
TEST_F(GantryProcessSystemTest, AStopEndsABridgeHeldBeforeItsStartFinished)
{
    SilentXServer silent(57);
    ASSERT_TRUE(silent.listening());
    for (const int signalNumber : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        ChildProgram::Options options;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["DISPLAY"] = silent.display();
        options.outputFile = home.get().getChildFile("output.txt").getFullPathName().toStdString();
        const int before = silent.connections();
        ChildProgram gantry(TESSEL_GANTRY_EXECUTABLE, options);
        ASSERT_TRUE(waitUntil([&] { return silent.connections() > before; }, 20s))
            << "the bridge did not reach its display; output:\n"
            << gantry.output();
        // Held there: it has not ended by itself.
        ASSERT_FALSE(gantry.waitForExit(300ms).has_value()) << gantry.output();
        const auto sent = std::chrono::steady_clock::now();
        ::kill(gantry.pid(), signalNumber);
        const auto status = gantry.waitForExit(1s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(status.has_value()) << "still running 1 s after the signal";
        std::cout << "ended " << took.count() << " ms after the signal" << std::endl;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signalNumber) << "status " << *status;
        // Nothing of the user's was read into being or written.
        EXPECT_FALSE(GantryProcess::settingsFile(home.get()).exists());
    }
}

// Stored values that cannot be used are repaired: an address of no local interface, a
// DeviceID of the wrong length (traced, the identity changes); remembered systems come
// back in order and the systems dialog stays closed.
TEST_F(GantryProcessSystemTest, RepairsAddressAndIdentityAndRestoresRememberedSystems)
{
    writeSettings(R"(  <VALUE name="IPAddress" val="10.254.254.254"/>
  <VALUE name="DeviceID" val="0123456789ABCDEF"/>
  <VALUE name="DeviceIDs"><DeviceIDs><Device id="000102030405060708090A0B0C0D0E0F" name="Stage A"/><Device id="101112131415161718191A1B1C1D1E1F" name="Stage B"/></DeviceIDs></VALUE>
)");
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    expectCleanExit(gantry.stopWith(SIGTERM));
    const auto trace = gantry.trace();
    EXPECT_NE(trace.find(
                  "BridgeClientMgr::BridgeClientMgr - DeviceID \"0123456789ABCDEF\" is invalid, replaced by"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("GantryApplication::initialise - 2 remembered systems, 2 in the configuration"),
              std::string::npos);
    EXPECT_EQ(trace.find("GantryApplication::showAddRemoveDevices"), std::string::npos);
    EXPECT_EQ(setting("IPAddress"), "0.0.0.0");
    const auto id = setting("DeviceID").toStdString();
    EXPECT_TRUE(std::regex_match(id, kDeviceIdForm)) << id;
    EXPECT_NE(id, "0123456789ABCDEF");
}

// A set-up file that names a device no server offers, and no JACK server at all: the
// bridge starts without an audio system and ends cleanly.
TEST_F(GantryProcessSystemTest, StartsWithoutAudioSystemWhenNoJackServerRuns)
{
    const auto setUp = home.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
    writeSettings("  <VALUE name=\"LastAudioDeviceSettings\" val=\"" + setUp.getFullPathName() + "\"/>\n");
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    expectCleanExit(gantry.stopWith(SIGTERM));
    EXPECT_NE(
        gantry.trace().find("GantryApplication::initAudioDeviceManager - restored 4, device none, 0 meters"),
        std::string::npos)
        << gantry.trace();
    EXPECT_FALSE(setUp.exists());
}

// With a JACK server: a set-up file that went missing gives a default set-up for the
// server's device, written under the device's name, never over an existing file; a
// remembered system with the set-up's DeviceID becomes the audio interface with its meters.
TEST_F(GantryProcessSystemTest, RestoresTheAudioSetUpWithAJackServer)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const auto folder = home.get().getChildFile("Documents/Gantry Device Settings");
    const auto missing = folder.getChildFile("Gone.xml");
    writeSettings("  <VALUE name=\"LastAudioDeviceSettings\" val=\"" + missing.getFullPathName() + "\"/>\n");

    const auto written = folder.getChildFile("system.xml");
    {
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        expectCleanExit(gantry.stopWith(SIGTERM));
        EXPECT_NE(gantry.trace().find(
                      "GantryApplication::initAudioDeviceManager - restored 3, device system, 8 meters"),
                  std::string::npos)
            << gantry.trace();
    }
    ASSERT_TRUE(written.existsAsFile());
    const auto first = written.loadFileAsString();
    const auto xml = juce::parseXML(first);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("AudioDeviceInfo"));
    EXPECT_EQ(setting("LastAudioDeviceSettings"), missing.getFullPathName()) << "the setting is not changed";

    // The next start makes another default set-up but keeps the file of that name.
    GantryProcess::traceFile(home.get()).deleteFile();
    {
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        expectCleanExit(gantry.stopWith(SIGTERM));
        EXPECT_NE(gantry.trace().find("kept the existing set-up file"), std::string::npos);
    }
    EXPECT_EQ(written.loadFileAsString(), first);

    // The written set-up named by the setting, its system remembered: the audio interface
    // with one plug-in entry per meter.
    const auto deviceId = xml->getChildByName("DeviceID");
    ASSERT_NE(deviceId, nullptr) << first;
    writeSettings("  <VALUE name=\"LastAudioDeviceSettings\" val=\"" + written.getFullPathName() +
                  "\"/>\n  <VALUE name=\"DeviceIDs\"><DeviceIDs><Device id=\"" +
                  deviceId->getStringAttribute("value") + "\" name=\"system\"/></DeviceIDs></VALUE>\n");
    GantryProcess::traceFile(home.get()).deleteFile();
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    expectCleanExit(gantry.stopWith(SIGTERM));
    const auto trace = gantry.trace();
    EXPECT_NE(trace.find("GantryApplication::initAudioDeviceManager - restored 2, device system, 8 meters"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("GantryApplication::initialise - audio interface system with 8 meters"),
              std::string::npos)
        << trace;
}

// The main window of a first start, read from the X server into PNG files beside the test
// binary: the window alone, and the whole screen with the systems dialog over it.
TEST_F(GantryProcessSystemTest, MainWindowSnapshot)
{
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows("Add or Remove Systems").size() == 1; }));
    const auto dialog = gantry.visibleWindows("Add or Remove Systems")[0];
    juce::String mainWindow;
    for (const auto& id : gantry.visibleWindows())
        if (id != dialog)
            mainWindow = id;
    ASSERT_TRUE(mainWindow.isNotEmpty());
    // Let both windows paint.
    std::this_thread::sleep_for(1s);

    const auto window = captureXWindow(static_cast<unsigned long>(mainWindow.getLargeIntValue()));
    const auto screen = captureXWindow(0);
    ASSERT_TRUE(window.isValid());
    ASSERT_TRUE(screen.isValid());
    for (const auto& [image, name] :
         {std::pair{window, "main-window.png"}, std::pair{screen, "first-start.png"}})
        ASSERT_TRUE(testing_support::writeSnapshot(image, name, "gantry-snapshots"));
    // 80 % of the 1280 x 1024 screen, in the window background colour (the views are not
    // there yet).
    EXPECT_EQ(window.getWidth(), 1024);
    EXPECT_EQ(window.getHeight(), 819);
    EXPECT_EQ(window.getPixelAt(20, window.getHeight() - 20).getARGB(), 0xff0f0f0fu);
    expectCleanExit(gantry.stopWith(SIGTERM));
}

// A first start without a JACK server, as a user reaches Audio Device Settings: Ctrl+Shift+A
// in the main window opens it on "None" everywhere; the window settles, takes Return (and,
// opened again, a click on OK) and the program still ends on SIGTERM.
TEST_F(GantryProcessSystemTest, AudioDeviceSettingsOnAFirstStartTakeKeysAndClicksAndSigterm)
{
    writeSettings("  <VALUE name=\"DeviceIDs\"><DeviceIDs><Device id=\"000102030405060708090A0B0C0D0E0F\" "
                  "name=\"Stage A\"/></DeviceIDs></VALUE>\n");
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    const auto mainWindow = gantry.visibleWindows()[0];
    const auto settingsWindows = [&] { return gantry.visibleWindows("Audio Device Settings"); };
    for (const bool byClick : {false, true})
    {
        SCOPED_TRACE(byClick ? "OK clicked" : "Return pressed");
        // Held until the window has shown: a shortcut counts only while its key is down.
        ASSERT_TRUE(xdriver.keyDown(mainWindow.toStdString(), "ctrl+shift+a"));
        const bool opened = waitUntil([&] { return settingsWindows().size() == 1; });
        xdriver.keyUp("ctrl+shift+a");
        ASSERT_TRUE(opened) << "focus on " << xdriver.focusedWindow() << "; " << gantry.output();
        const auto dialog = settingsWindows()[0];
        if (byClick)
        {
            // The middle of OK: the content (942 wide) starts inside a 4-pixel border, under
            // the 26-pixel title bar; OK is 92 x 32 at ((942 - 46) / 2, 705).
            ASSERT_TRUE(xdriver.click(dialog.toStdString(), 498, 751));
        }
        else
        {
            ASSERT_TRUE(xdriver.key(dialog.toStdString(), "Return"));
        }
        EXPECT_TRUE(waitUntil([&] { return settingsWindows().isEmpty(); }))
            << "the dialog took no " << (byClick ? "click" : "key") << "; focus on "
            << xdriver.focusedWindow();
    }
    expectCleanExit(gantry.stopWith(SIGTERM));
}

// Only the pre-3.0 set-up folder exists: start-up asks whether to copy it and creates
// nothing meanwhile. "Automatically Copy" (Return) copies it, "Do Not Copy" (Escape) leaves
// the folders as they are, so the question comes again. The old folder is never touched.
// The answer is typed as a hand types it, pressed and released: the question's buttons
// answer on the key's release (a key held until the question went was taken only when the
// bridge happened to read one of the X server's repeats as a release, 0.7 to 2 s after the
// press alone and never within 20 s in a busy test run). A key typed while start-up still
// holds the message thread (here the whole program is stopped the moment the question shows)
// waits in the connection and is answered once start-up goes on.
TEST_F(GantryProcessSystemTest, AsksToCopyThePreviousSetUpFolder)
{
    const auto oldFolder = home.get().getChildFile("Documents/Tessel Gantry Device Settings");
    const auto newFolder = home.get().getChildFile("Documents/Gantry Device Settings");
    const juce::String questionTitle = "Upgrade Audio Settings Folder Name";
    // A remembered system, so that no systems dialog opens above the question (a modal
    // window that would take its keys).
    writeSettings(
        R"(  <VALUE name="DeviceIDs"><DeviceIDs><Device id="000102030405060708090A0B0C0D0E0F" name="Stage A"/></DeviceIDs></VALUE>
)");
    ASSERT_TRUE(oldFolder.createDirectory());
    ASSERT_TRUE(oldFolder.getChildFile("Desk.xml").replaceWithText("<AudioDeviceInfo/>"));
    // What the copy takes besides (a folder of set-ups) and what it must not: a named pipe,
    // whose opening for reading waits for a writer (the copy held the message thread for
    // ever: nothing painted and SIGTERM did not end the program), and a link to the folder
    // itself (followed 40 levels deep).
    ASSERT_TRUE(oldFolder.getChildFile("More/Booth.xml").create());
    ASSERT_EQ(::mkfifo(oldFolder.getChildFile("pipe").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ(::symlink(".", oldFolder.getChildFile("self").getFullPathName().toRawUTF8()), 0);
    struct Case
    {
        const char* key;
        bool whileStarting;
    };
    // Return last: the copy it makes asks no more.
    for (const auto& [key, whileStarting] :
         {Case{"Escape", true}, Case{"Escape", false}, Case{"Return", true}})
    {
        SCOPED_TRACE(std::string(key) +
                     (whileStarting ? " typed while start-up is held" : " typed once started"));
        GantryProcess::traceFile(home.get()).deleteFile();
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows(questionTitle).size() == 1; }));
        if (whileStarting)
            ASSERT_EQ(::kill(gantry.pid(), SIGSTOP), 0);
        else
            ASSERT_TRUE(waitUntil([&] { return gantry.visibleWindows().size() >= 2; }, 20s));
        EXPECT_FALSE(newFolder.exists()) << "nothing is created while the question is open";
        const auto question = gantry.visibleWindows(questionTitle)[0];
        ASSERT_TRUE(xdriver.key(question.toStdString(), key));
        if (whileStarting)
        {
            std::this_thread::sleep_for(300ms);
            ASSERT_EQ(::kill(gantry.pid(), SIGCONT), 0);
        }
        const bool copy = juce::String(key) == "Return";
        // A busy machine may hold the message thread as long as start-up.
        EXPECT_TRUE(waitUntil([&] { return gantry.visibleWindows(questionTitle).isEmpty(); }, 20s))
            << "question " << question << ", focus on " << xdriver.focusedWindow() << ", windows "
            << gantry.visibleWindows().joinIntoString(" ") << "\n"
            << gantry.output();
        if (copy)
        {
            EXPECT_TRUE(waitUntil([&] { return newFolder.getChildFile("Desk.xml").existsAsFile(); }));
            EXPECT_TRUE(newFolder.getChildFile("More/Booth.xml").existsAsFile());
            EXPECT_FALSE(newFolder.getChildFile("pipe").exists());
            EXPECT_FALSE(newFolder.getChildFile("self").exists());
        }
        expectCleanExit(gantry.stopWith(SIGTERM));
        if (copy)
        {
            for (const auto* skipped :
                 {"/pipe: not a regular file or folder", "/self: a link back into a folder"})
                EXPECT_NE(gantry.trace().find(skipped), std::string::npos) << skipped << "\n"
                                                                           << gantry.trace();
            EXPECT_NE(gantry.trace().find("settings folder copied, 2 files, 2 entries skipped"),
                      std::string::npos);
        }
        EXPECT_NE(gantry.trace().find("Request to automatically rename folder"), std::string::npos);
        EXPECT_EQ(gantry.trace().find("failed to create settings directory"), std::string::npos);
        EXPECT_EQ(newFolder.exists(), copy);
        EXPECT_EQ(oldFolder.getChildFile("Desk.xml").loadFileAsString(), "<AudioDeviceInfo/>");
    }
}

// The bridge metering a JACK server's inputs: the remembered audio interface shows as a
// system column with one strip per meter of its set-up, moving with the signals played
// into its inputs. Read from the X server into a PNG beside the test binary.
TEST_F(GantryProcessSystemTest, MainWindowSnapshotWithTheAudioInterfaceMetering)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = "Studio";
    info.audioDeviceName = "system";
    info.sampleRate = 48000;
    info.bufferSize = 256;
    info.numberOfChannels = 8;
    for (const auto& [name, input] :
         {std::pair{"Kick", 0}, std::pair{"Snare", 1}, std::pair{"Bass", 2}, std::pair{"Keys", 3}})
    {
        AudioDeviceMeterInfo meter;
        meter.pluginID = PluginID::createRandom();
        meter.name = name;
        meter.channelMapping = {{input, juce::AudioChannelSet::centre}};
        info.meters.push_back(meter);
    }
    const auto file = home.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(info, file));
    const auto id = juce::String(info.deviceID.toString()).toUpperCase();
    writeSettings("  <VALUE name=\"LastAudioDeviceSettings\" val=\"" + file.getFullPathName() +
                  "\"/>\n  <VALUE name=\"DeviceIDs\"><DeviceIDs><Device id=\"" + id +
                  "\" name=\"Studio\"/></DeviceIDs></VALUE>\n");

    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    JackSignalPlayer player(server.name(), 4, 0);
    ASSERT_TRUE(player.isOpen());
    const float levels[] = {-3.0f, -12.0f, -24.0f, -40.0f};
    for (int i = 0; i < 4; ++i)
    {
        player.play(i, JackSignalPlayer::Signal::sine, levels[i]);
        EXPECT_TRUE(waitUntil([&] { return player.connectOutput(i, bridgeInputPort(i)); }))
            << "the bridge's input " << i + 1;
    }
    const auto windows = gantry.visibleWindows();
    ASSERT_EQ(windows.size(), 1) << "no dialog: the audio interface is a remembered system";
    // Four strips side by side: the louder the input, the higher the top of its lit bar.
    juce::Image window;
    const auto litTop = [&](int strip)
    {
        const int x = window.getWidth() * (2 * strip + 1) / 8;
        for (int y = 0; y < window.getHeight(); ++y)
        {
            // A lit bar is bright and strongly coloured (the default gradient, from red at the
            // top through orange and yellow to green); labels and lines are grey, the unlit
            // bar dark.
            const auto pixel = window.getPixelAt(x, y);
            if (pixel.getSaturation() > 0.5f && pixel.getBrightness() > 0.5f)
                return y;
        }
        return window.getHeight();
    };
    const auto ordered = [&]
    {
        return litTop(0) < litTop(1) && litTop(1) < litTop(2) && litTop(2) < litTop(3) &&
               litTop(3) < window.getHeight();
    };
    EXPECT_TRUE(waitUntil(
        [&]
        {
            window = captureXWindow(static_cast<unsigned long>(windows[0].getLargeIntValue()));
            return window.isValid() && ordered();
        },
        20s))
        << "tops of the lit bars: " << litTop(0) << " " << litTop(1) << " " << litTop(2) << " " << litTop(3);
    ASSERT_TRUE(window.isValid());
    const auto png = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                         .getParentDirectory()
                         .getChildFile("gantry-snapshots/audio-interface.png");
    png.getParentDirectory().createDirectory();
    png.deleteFile();
    {
        juce::FileOutputStream out(png);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(window, out));
    }
    std::cout << "snapshot: " << png.getFullPathName() << std::endl;
    expectCleanExit(gantry.stopWith(SIGTERM));
    EXPECT_NE(gantry.trace().find("GantryApplication::initialise - audio interface Studio with 4 meters"),
              std::string::npos)
        << gantry.trace();
}

// Demo mode as "--demo" starts it: its made-up systems meter in every picture of the window
// taken about every 100 ms over three seconds. Fed by sample counts rather than by received
// values, its level sources were taken for stale on every tick of the client manager and
// showed every meter empty in most pictures.
TEST_F(GantryProcessSystemTest, TheDemoMetersInEveryPictureOverThreeSeconds)
{
    GantryProcess gantry(home.get(), {"--demo"});
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    juce::String mainWindow;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            for (const auto& id : gantry.visibleWindows())
                if (!gantry.visibleWindows("Add or Remove Systems").contains(id))
                    mainWindow = id;
            return mainWindow.isNotEmpty();
        }));
    // A lit bar is bright and strongly coloured (the default gradient); labels, lines and the
    // unlit bars are grey or dark. The counts of the twelve demo plug-ins' lit pixels.
    const auto litPixels = [](const juce::Image& image)
    {
        int lit = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                if (pixel.getSaturation() > 0.5f && pixel.getBrightness() > 0.5f)
                    ++lit;
            }
        return lit;
    };
    // A tenth of what the demo's strips light at the least (its sines rise from silence in
    // steps, so single meters may start low): far more than a window of empty meters shows.
    constexpr int kMetering = 2000;
    const auto capture = [&]
    { return captureXWindow(static_cast<unsigned long>(mainWindow.getLargeIntValue())); };
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto image = capture();
            return image.isValid() && litPixels(image) > kMetering;
        },
        20s))
        << "the demo never metered";

    std::vector<int> counts;
    juce::Image first;
    juce::Image darkest;
    int fewest = INT_MAX;
    const auto start = std::chrono::steady_clock::now();
    for (int picture = 0; picture < 30; ++picture)
    {
        std::this_thread::sleep_until(start + picture * 100ms);
        const auto image = capture();
        ASSERT_TRUE(image.isValid());
        counts.push_back(litPixels(image));
        if (picture == 0)
            first = image;
        if (counts.back() < fewest)
        {
            fewest = counts.back();
            darkest = image;
        }
    }
    for (const auto& [image, name] :
         {std::pair{first, "demo-first.png"}, std::pair{darkest, "demo-darkest.png"}})
        ASSERT_TRUE(testing_support::writeSnapshot(image, name, "gantry-snapshots"));
    std::string text;
    int empty = 0;
    for (const int count : counts)
    {
        text += std::to_string(count) + " ";
        if (count <= kMetering)
            ++empty;
    }
    std::cout << "lit pixels (of every second pixel and row) in 30 pictures 100 ms apart: " << text
              << std::endl;
    EXPECT_EQ(empty, 0) << "pictures without metering: " << empty << " of 30 (lit pixels: " << text << ")";
    expectCleanExit(gantry.stopWith(SIGTERM));
}

// Files that crashed the bridge at every start (a settings file of XML nested 200,000 deep)
// or hung it (a FIFO as the settings file, or as the document on the command line), and files
// or arguments it cannot use (a document over the size bound, a folder as the document, an
// audio-device set-up that is deep, a FIFO, a folder, a link loop, garbage or declares a document
// type): it starts,
// shows one alert naming the file and the true reason, and ends on SIGTERM. A bad settings
// file is kept beside and a sound one written in its place.
TEST_F(GantryProcessSystemTest, FilesThatCrashedOrHungItAreExplainedInAnAlert)
{
    const auto settingsFile = GantryProcess::settingsFile(home.get());
    const auto aside = settingsFile.getSiblingFile("Gantry.settings.unreadable");
    const auto document = home.get().getChildFile("Documents/Show.qvrcfg");
    const auto setUp = home.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
    const auto useSetUp = [&](const juce::String& content)
    {
        writeSettings("<VALUE name=\"LastAudioDeviceSettings\" val=\"" + setUp.getFullPathName() + "\"/>\n");
        setUp.getParentDirectory().createDirectory();
        if (content.isNotEmpty())
            setUp.replaceWithText(content);
    };
    struct Row
    {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> arguments;
        const char* alertTitle;
        const char* reason;
    };
    const Row rows[] = {
        {"200,000-deep settings",
         [&] { writeSettings(deeplyNestedXml(200000, "a")); },
         {},
         "Settings Not Read",
         "nests its elements more than 100 levels deep"},
        {"FIFO settings",
         [&]
         {
             settingsFile.getParentDirectory().createDirectory();
             makeFifo(settingsFile);
         },
         {},
         "Settings Not Read",
         "is a named pipe (FIFO), not a file"},
        {"FIFO document",
         [&] { makeFifo(document); },
         {document.getFullPathName().toStdString()},
         "Open File",
         "is a named pipe (FIFO), not a file"},
        {"200,000-deep document",
         [&] { document.replaceWithText(deeplyNestedXml(200000, "configuration")); },
         {document.getFullPathName().toStdString()},
         "Open File",
         "nests its elements more than 100 levels deep"},
        {"8.1 MB document",
         [&]
         {
             document.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration "
                                      "qvrConfigurationFormatVersion=\"1\" configurationName=\"" +
                                      juce::String::repeatedString("x", 8500000) + "\"/>\n");
         },
         {document.getFullPathName().toStdString()},
         "Open File",
         "is too large (more than 8 MB)"},
        {"folder as the document",
         [&] { document.createDirectory(); },
         {document.getFullPathName().toStdString()},
         "Open File",
         "is a folder, not a file"},
        {"200,000-deep audio set-up",
         [&] { useSetUp(deeplyNestedXml(200000, "AudioDeviceInfo")); },
         {},
         "Audio Device Settings Not Read",
         "nests its elements more than 100 levels deep"},
        {"FIFO audio set-up",
         [&]
         {
             useSetUp({});
             makeFifo(setUp);
         },
         {},
         "Audio Device Settings Not Read",
         "is a named pipe (FIFO), not a file"},
        {"folder as the audio set-up",
         [&]
         {
             useSetUp({});
             setUp.createDirectory();
         },
         {},
         "Audio Device Settings Not Read",
         "is a folder, not a file"},
        {"audio set-up a link that leads to itself",
         [&]
         {
             useSetUp({});
             ::symlink(setUp.getFileName().toRawUTF8(), setUp.getFullPathName().toRawUTF8());
         },
         {},
         "Audio Device Settings Not Read",
         "its links lead round in a loop"},
        {"garbage audio set-up",
         [&] { useSetUp("not xml <<<"); },
         {},
         "Audio Device Settings Not Read",
         "is not well-formed XML"},
        {"audio set-up with a document type",
         [&]
         {
             useSetUp("<?xml version=\"1.0\"?>\n<!DOCTYPE AudioDeviceInfo [<!ENTITY name SYSTEM "
                      "\"/etc/hostname\">]>\n<AudioDeviceInfo><DisplayName value=\"&name;\"/>"
                      "</AudioDeviceInfo>\n");
         },
         {},
         "Audio Device Settings Not Read",
         "has a document type declaration"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        settingsFile.getParentDirectory().deleteRecursively();
        document.deleteRecursively();
        ::unlink(setUp.getFullPathName().toRawUTF8()); // a file, FIFO or link, which JUCE would follow
        ::rmdir(setUp.getFullPathName().toRawUTF8());
        GantryProcess::traceFile(home.get()).deleteFile();
        row.make();
        GantryProcess gantry(home.get(), row.arguments);
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        EXPECT_TRUE(waitUntil([&] { return gantry.visibleWindows(row.alertTitle).size() == 1; }, 20s))
            << "no alert \"" << row.alertTitle << "\"";
        expectCleanExit(gantry.stopWith(SIGTERM, 10s));
        const auto trace = gantry.trace();
        EXPECT_NE(trace.find(row.reason), std::string::npos) << trace;
        if (juce::String(row.alertTitle) == "Settings Not Read")
        {
            EXPECT_TRUE(aside.exists());
            EXPECT_TRUE(std::regex_match(setting("DeviceID").toStdString(), kDeviceIdForm))
                << "a sound new file";
        }
    }
}

// The settings file kept as a link into another folder, as dotfile managers keep it: the
// bridge saves through the link, which stays; the linked file gets the settings and keeps
// its permissions and values. A dangling link's file is made, with its folder.
TEST_F(GantryProcessSystemTest, SavesItsSettingsThroughALinkIntoAnotherFolder)
{
    const auto link = GantryProcess::settingsFile(home.get());
    const auto dotfile = home.get().getChildFile("dotfiles/gantry/Gantry.settings");
    for (const bool dangling : {false, true})
    {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        link.getParentDirectory().deleteRecursively();
        home.get().getChildFile("dotfiles").deleteRecursively();
        ASSERT_TRUE(link.getParentDirectory().createDirectory());
        ASSERT_EQ(::symlink("../dotfiles/gantry/Gantry.settings", link.getFullPathName().toRawUTF8()), 0);
        if (!dangling)
        {
            ASSERT_TRUE(dotfile.getParentDirectory().createDirectory());
            ASSERT_TRUE(dotfile.replaceWithText(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                "  <VALUE name=\"DefaultMeterName\" val=\"Desk \"/>\n</PROPERTIES>\n"));
            ASSERT_EQ(::chmod(dotfile.getFullPathName().toRawUTF8(), 0600), 0);
        }
        GantryProcess gantry(home.get());
        ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
        expectCleanExit(gantry.stopWith(SIGTERM));

        EXPECT_TRUE(link.isSymbolicLink()) << "the link stays";
        EXPECT_EQ(link.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"),
                  1)
            << "nothing but the link beside it";
        ASSERT_TRUE(dotfile.existsAsFile());
        const auto xml = juce::parseXML(dotfile);
        ASSERT_NE(xml, nullptr);
        auto* id = xml->getChildByAttribute("name", "DeviceID");
        ASSERT_NE(id, nullptr) << dotfile.loadFileAsString();
        EXPECT_TRUE(std::regex_match(id->getStringAttribute("val").toStdString(), kDeviceIdForm));
        if (!dangling)
        {
            auto* name = xml->getChildByAttribute("name", "DefaultMeterName");
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->getStringAttribute("val"), "Desk ");
            struct stat info = {};
            ASSERT_EQ(::stat(dotfile.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
}

// Two bridges of one user, started together, each opening a document of its own: both
// documents are in the shared recent list afterwards, newest first, with the one that was
// there before.
TEST_F(GantryProcessSystemTest, TwoBridgesOfOneUserEachRememberTheDocumentTheyOpened)
{
    const auto documents = home.get().getChildFile("Documents");
    const juce::String empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<configuration qvrConfigurationFormatVersion=\"1\">\n"
                               "  <meterScaling/>\n  <universalPluginList/>\n</configuration>\n";
    juce::StringArray paths;
    for (const auto* name : {"Earlier.qvrcfg", "Stage.qvrcfg", "Booth.qvrcfg"})
    {
        ASSERT_TRUE(documents.getChildFile(name).replaceWithText(empty));
        paths.add(documents.getChildFile(name).getFullPathName());
    }
    writeSettings("  <VALUE name=\"recentFiles\" val=\"" + paths[0] +
                  "\"/>\n"
                  "  <VALUE name=\"DeviceIDs\"><DeviceIDs/></VALUE>\n");

    GantryProcess stage(home.get(), {paths[1].toStdString()});
    GantryProcess booth(home.get(), {paths[2].toStdString()});
    ASSERT_TRUE(stage.waitUntilStarted()) << stage.output();
    ASSERT_TRUE(booth.waitUntilStarted()) << booth.output();
    for (auto* gantry : {&stage, &booth})
        EXPECT_TRUE(waitUntil([&] { return gantry->visibleWindows().size() >= 1; }));
    std::this_thread::sleep_for(4s); // each saves its settings 3 s after its changes
    expectCleanExit(stage.stopWith(SIGTERM));
    expectCleanExit(booth.stopWith(SIGTERM));

    juce::StringArray recent;
    recent.addLines(setting("recentFiles"));
    EXPECT_EQ(recent.size(), 3) << recent.joinIntoString(" | ");
    for (const auto& path : paths)
        EXPECT_TRUE(recent.contains(path)) << path << " missing from " << recent.joinIntoString(" | ");
    EXPECT_EQ(recent[2], paths[0]) << "the earlier document stays last";
}

// A bridge held by a debugger inside its settings save, holding the lock between programs
// (as on a slow disk): a second bridge of the same user waits its 2 s for the lock and saves
// the document it opened; when the first goes on, it writes its own change (the universe
// view, Ctrl+U) without undoing the second's.
TEST_F(GantryProcessSystemTest, ABridgeHeldInsideItsSaveKeepsTheOtherBridgesChange)
{
    if (!juce::File("/usr/bin/gdb").existsAsFile())
        GTEST_SKIP() << "needs gdb";
    const auto documents = home.get().getChildFile("Documents");
    const auto booth = documents.getChildFile("Booth.qvrcfg");
    ASSERT_TRUE(booth.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<configuration qvrConfigurationFormatVersion=\"1\">\n"
                                      "  <meterScaling/>\n  <universalPluginList/>\n</configuration>\n"));
    writeSettings("  <VALUE name=\"DeviceIDs\"><DeviceIDs><Device id=\"000102030405060708090A0B0C0D0E0F\" "
                  "name=\"Stage A\"/></DeviceIDs></VALUE>\n");
    const auto settingsText = [&] { return GantryProcess::settingsFile(home.get()).loadFileAsString(); };

    GantryProcess held(home.get());
    ASSERT_TRUE(held.waitUntilStarted()) << held.output();
    ASSERT_TRUE(waitUntil([&] { return settingsText().contains("\"DeviceID\""); }, 20s)) << "its first save";
    std::this_thread::sleep_for(1s);

    ChildProgram::Options options;
    options.arguments = {"-q", "-nx", "-p", std::to_string(held.pid())};
    options.pipeInput = true;
    options.outputFile = home.get().getChildFile("gdb.txt").getFullPathName().toStdString();
    ChildProgram gdb("/usr/bin/gdb", options);
    const auto debugger = [&] { return gdb.output(); };
    for (const auto* line : {"set pagination off", "set confirm off", "break rename", "break renameat2",
                             "echo held-ready\\n", "continue"})
        ASSERT_TRUE(gdb.sendLine(line));
    ASSERT_TRUE(waitUntil([&] { return debugger().find("held-ready") != std::string::npos; }, 30s))
        << debugger();
    std::this_thread::sleep_for(1s);

    const auto windows = held.visibleWindows();
    ASSERT_FALSE(windows.isEmpty());
    ASSERT_TRUE(xdriver.key(windows[0].toStdString(), "ctrl+u"));
    const std::regex hit("Breakpoint [0-9.]+, ");
    ASSERT_TRUE(waitUntil([&] { return std::regex_search(debugger(), hit); }, 20s)) << debugger();
    ASSERT_TRUE(gdb.sendLine("bt 6"));

    GantryProcess other(home.get(), {booth.getFullPathName().toStdString()});
    ASSERT_TRUE(other.waitUntilStarted()) << other.output();
    EXPECT_TRUE(waitUntil([&] { return settingsText().contains(booth.getFullPathName()); }, 20s))
        << "the second bridge's save went ahead";
    ASSERT_TRUE(gdb.sendLine("detach"));
    ASSERT_TRUE(gdb.sendLine("quit"));
    EXPECT_TRUE(gdb.waitForExit(20s).has_value());
    std::this_thread::sleep_for(2s);
    expectCleanExit(held.stopWith(SIGTERM));
    expectCleanExit(other.stopWith(SIGTERM));
    std::cout << debugger().substr(debugger().rfind("#0")) << std::endl;

    EXPECT_EQ(setting("UseUniversalMeterComponent"), "1") << settingsText();
    EXPECT_TRUE(setting("recentFiles").contains(booth.getFullPathName())) << settingsText();
    EXPECT_NE(held.trace().find("was written by another program meanwhile; merging"), std::string::npos);
}

// A folder where the settings file belongs: the settings cannot be saved, and the alert that
// says so names the reason without speaking of a previous file, for there is none.
TEST_F(GantryProcessSystemTest, ASettingsPathThatIsAFolderIsNoPreviousFile)
{
    ASSERT_TRUE(GantryProcess::settingsFile(home.get()).createDirectory());
    GantryProcess gantry(home.get());
    ASSERT_TRUE(gantry.waitUntilStarted()) << gantry.output();
    // The first start stores its identity; the save comes 3 s after the change.
    EXPECT_TRUE(waitUntil([&] { return gantry.visibleWindows("Settings Not Saved").size() >= 1; }, 20s))
        << "no alert \"Settings Not Saved\"";
    expectCleanExit(gantry.stopWith(SIGTERM, 10s));
    const auto trace = gantry.trace();
    EXPECT_NE(trace.find("FileProblemAlerts - settings not saved - "), std::string::npos) << trace;
    EXPECT_NE(trace.find("is a folder"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("previous settings file is unchanged"), std::string::npos) << trace;
}
