// The standalone plug-in ("sprig-meter") as its user starts it: from a shell without a
// display, and on a desktop of the test's own beside a JACK server (dummy backend), where it
// meters what the server's clients play into it and passes it on only by the user's choice.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/UpdateMeterData.h"
#include "metering/MeterTypes.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

// Every file below the folder, for a failure message; empty when there is none.
std::string filesIn(const juce::File& folder)
{
    std::string files;
    for (const auto& file : folder.findChildFiles(juce::File::findFilesAndDirectories, true))
        files += " " + file.getRelativePathFrom(folder).toStdString();
    return files;
}

struct Exit
{
    bool ended = false;
    int code = -1;  // exit status, when it exited
    int signal = 0; // the signal that ended it, when one did
    std::string output;
};

// Runs the standalone with a home of its own and the display given (nullopt: none) and waits
// for it to end.
Exit runStandalone(const std::vector<std::string>& arguments, const std::optional<std::string>& display,
                   const testing_support::TempDirectory& home)
{
    testing_support::TempDirectory scratch;
    ChildProgram::Options options;
    options.arguments = arguments;
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment["DISPLAY"] = display;
    options.outputFile = scratch.file("output.txt").getFullPathName().toStdString();
    ChildProgram program(TESSEL_STANDALONE_EXECUTABLE, options);
    Exit exit;
    const auto status = program.waitForExit(30s);
    exit.output = program.output();
    if (!status)
        return exit;
    exit.ended = true;
    if (WIFEXITED(*status))
        exit.code = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status))
        exit.signal = WTERMSIG(*status);
    return exit;
}

TEST(StandaloneSystemTest, AnswersHelpAndVersionWithoutADisplayAndWithoutTheUsersFiles)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string answer;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: sprig-meter"},
        {{"-h"}, "Usage: sprig-meter"},
        {{"--version"}, "Sprig Meter 3.0.5"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.front());
        testing_support::TempDirectory home;
        const auto exit = runStandalone(c.arguments, std::nullopt, home);
        ASSERT_TRUE(exit.ended) << exit.output;
        EXPECT_EQ(exit.signal, 0) << exit.output;
        EXPECT_EQ(exit.code, 0) << exit.output;
        EXPECT_NE(exit.output.find(c.answer), std::string::npos) << exit.output;
        EXPECT_EQ(filesIn(home.get()), "") << "files the program made in its home";
    }
}

TEST(StandaloneSystemTest, WithoutADisplaySaysSoAndFails)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    // No X server takes a number this high (xvfb-run starts at 99, XDesktop lets its server
    // choose a free one from 0 up).
    const std::optional<std::string> displays[] = {std::nullopt, std::string(":59999")};
    for (const auto& display : displays)
    {
        SCOPED_TRACE(display.value_or("DISPLAY unset"));
        testing_support::TempDirectory home;
        const auto exit = runStandalone({}, display, home);
        ASSERT_TRUE(exit.ended) << exit.output;
        EXPECT_EQ(exit.signal, 0) << exit.output;
        EXPECT_EQ(exit.code, 1) << exit.output;
        EXPECT_NE(exit.output.find("sprig-meter: no display"), std::string::npos) << exit.output;
        EXPECT_EQ(filesIn(home.get()), "") << "files the program made in its home";
    }
}

// The standalone on a desktop of the test's own beside a JACK server of its own (dummy
// backend), with a home of its own: a player client plays into its first input, a listener
// client listens to its first output, and a bridge reads its meter over the network.
class StandaloneBesideJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        folder.createDirectory();
        desktop = std::make_unique<testing_support::XDesktop>(folder);
        ASSERT_TRUE(desktop->ready()) << desktop->problem();
        ASSERT_TRUE(server.ready()) << server.output();
        // Two clients: one client playing into the standalone and listening to it would close a
        // loop in the server's graph, which then runs the two side by side and lets the
        // listener read the standalone's output buffer in the middle of its period.
        player = std::make_unique<testing_support::JackSignalPlayer>(server.name(), 1, 0);
        listener = std::make_unique<testing_support::JackSignalPlayer>(server.name(), 0, 1);
        ASSERT_TRUE(player->isOpen());
        ASSERT_TRUE(listener->isOpen());
        player->play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
    }

    void TearDown() override
    {
        if (standalone)
            standalone->terminate();
    }

    // Starts the standalone and waits until its first ports are connected to the player.
    void start(const std::string& outputName)
    {
        ChildProgram::Options options;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["JACK_DEFAULT_SERVER"] = server.name();
        options.outputFile = folder.getChildFile(outputName).getFullPathName().toStdString();
        standalone = std::make_unique<ChildProgram>(TESSEL_STANDALONE_EXECUTABLE, options);
        const bool connected = testing_support::waitUntil(
            [&] {
                return player->connectOutput(0, "Sprig Meter:in_1") &&
                       listener->connectInput("Sprig Meter:out_1", 0);
            },
            30s);
        ASSERT_TRUE(connected) << "the standalone registered no JACK ports\n" << standalone->output();
    }

    // The standalone's plug-in system, found by the identity in its settings file, and a bridge
    // on it that reads sample peaks.
    void connectBridge()
    {
        DeviceID id;
        ASSERT_TRUE(testing_support::waitUntil(
            [&]
            {
                id = testing_support::deviceIDInHome(home.get());
                return !id.isNull();
            },
            20s))
            << "no DeviceID in the settings file under " << home.get().getFullPathName();
        QVRBonjourBrowser browser;
        ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
        std::string seen;
        const auto port = testing_support::advertisedPort(browser, id, 20s, seen);
        ASSERT_NE(port, 0) << "the standalone's system " << id.toString() << " was not found; seen: " << seen;
        bridge.keepMeterData(true);
        ASSERT_TRUE(bridge.connect(port));
        bridge.announce(MeterTypes::kSamplePeak);
        bridge.setMeterData(true);
    }

    // The sample-peak level of the standalone's first channel in the bridge's latest meter data;
    // -100 while none came.
    float meteredLevel()
    {
        const auto messages = bridge.all<UpdateMeterData>();
        const float level = messages.empty() || messages.back()->numPlugins_ < 1
                                ? -100.0f
                                : messages.back()->valueTables_[1][0][0]; // group 0x2, sample peak
        bridge.clear(); // a kept meter message is most of a megabyte
        return level;
    }

    // What reaches the player from the standalone's first output over a second.
    float heardOverASecond()
    {
        listener->resetHeard();
        testing_support::waitUntil([] { return false; }, 1s);
        return listener->heardPeak(0);
    }

    // The standalone's window with this title once it shows; empty when it does not.
    std::string windowTitled(const std::string& title)
    {
        std::string window;
        testing_support::waitUntil(
            [&]
            {
                window = driver.window(standalone->pid(), title);
                return !window.empty();
            },
            20s);
        return window;
    }

    // Chooses an item of the window's Options menu with the mouse, as a user does. The menu
    // opens at the pointer: its first item under it, the next ones a row (23 pixels) below.
    ::testing::AssertionResult chooseOption(const std::string& window, int item)
    {
        return chooseOptionAt(window, 23 * item);
    }

    // The same, at a height of the window (below a separator, an item sits half a row lower).
    ::testing::AssertionResult chooseOptionAt(const std::string& window, int y)
    {
        if (!driver.activate(window))
            return ::testing::AssertionFailure() << "no focus: " << driver.focusedWindow();
        const auto before = driver.windows(standalone->pid()).size();
        if (!driver.click(window, 30, 14)) // "Options" in the window's title bar
            return ::testing::AssertionFailure() << "no click on Options";
        if (!testing_support::waitUntil([&] { return driver.windows(standalone->pid()).size() > before; },
                                        5s))
            return ::testing::AssertionFailure() << "no menu opened";
        testing_support::waitUntil([] { return false; }, 300ms); // it has drawn itself
        driver.snapshot({}, folder.getChildFile("standalone-options-menu.png"));
        // A hand's click: the pointer rests on the item, the button is held a moment. The menu
        // reads the button's state on a timer of its own besides its events; a click of no
        // length on a loaded machine left it open, no item chosen.
        if (!driver.point(window, 117, y))
            return ::testing::AssertionFailure() << "no pointer at " << y;
        testing_support::waitUntil([] { return false; }, 200ms);
        if (!driver.press())
            return ::testing::AssertionFailure() << "no press at " << y;
        testing_support::waitUntil([] { return false; }, 150ms);
        if (!driver.release())
            return ::testing::AssertionFailure() << "no release at " << y;
        if (!testing_support::waitUntil([&] { return driver.windows(standalone->pid(), "menu").empty(); },
                                        5s))
            return ::testing::AssertionFailure() << "the menu stayed open after a click at " << y;
        return ::testing::AssertionSuccess();
    }

    // A PNG of the standalone's window after its meter has settled; the window's id.
    std::string snapshot(const std::string& name)
    {
        const auto window = windowTitled("Sprig Meter");
        if (window.empty())
            return {};
        testing_support::waitUntil([] { return false; }, 1s); // the meter's ballistics settle
        const auto png = driver.snapshot(window, folder.getChildFile(name));
        std::cout << "snapshot: " << png << std::endl;
        return window;
    }

    // Strongly coloured pixels of the window: the meter's bar (its background, scale and texts
    // are grey).
    static long colouredPixels(const juce::Image& image)
    {
        long coloured = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                coloured += pixel.getSaturation() > 0.5f && pixel.getBrightness() > 0.4f ? 1 : 0;
            }
        return coloured;
    }

    // The fields of JUCE's chooser: the file name's from the foot of its window, the folder's
    // from its top.
    static constexpr int kFileNameFieldAboveFoot = 60;
    static constexpr int kFolderFieldY = 60;
    static constexpr int kCancelLeftOfRight = 148;
    static constexpr int kButtonsAboveFoot = 26;

    const juce::File folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                  .getParentDirectory()
                                  .getChildFile("standalone-snapshots");
    std::unique_ptr<testing_support::XDesktop> desktop;
    testing_support::JackTestServer server;
    std::unique_ptr<testing_support::JackSignalPlayer> player;
    std::unique_ptr<testing_support::JackSignalPlayer> listener;
    testing_support::TempDirectory home;
    std::unique_ptr<ChildProgram> standalone;
    testing_support::TestBridge bridge;
    testing_support::XDriver driver{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
};

// A first start (no settings of its own yet) on a machine whose JACK server runs: the
// standalone opens the server's "system" device and meters the -6 dBFS sine played into its
// input at once, while its outputs stay silent against a feedback loop (JUCE's own window
// would mute the input instead and meter nothing). Its window shows the meter (a PNG in
// "standalone-snapshots" beside the test binary).
TEST_F(StandaloneBesideJack, FirstStartMetersTheRunningJackServer)
{
    start("standalone.txt");
    ASSERT_NO_FATAL_FAILURE(connectBridge());
    float level = -100.0f;
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            level = meteredLevel();
            return std::abs(level + 6.0f) < 0.5f;
        },
        10s))
        << "the bridge reads " << level << " dB\n"
        << standalone->output();
    std::cout << "metered: " << level << " dB" << std::endl;
    // Every second silent: not a single period of the input reaches the outputs.
    std::vector<float> heard;
    for (int second = 0; second < 3; ++second)
        heard.push_back(heardOverASecond());
    std::cout << "output peaks in three seconds: " << heard[0] << " " << heard[1] << " " << heard[2]
              << std::endl;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.0f), 3) << "the outputs carry the input";
    EXPECT_FALSE(snapshot("standalone-jack.png").empty()) << "no window titled \"Sprig Meter\"";
}

// The user lets the input through to the outputs in the Options menu: the outputs carry it at
// once, and again at the next start.
TEST_F(StandaloneBesideJack, PassingTheInputToTheOutputsIsTheUsersChoiceAndIsKept)
{
    start("standalone-choice.txt");
    const auto window = snapshot("standalone-before-choice.png");
    ASSERT_FALSE(window.empty()) << "no window titled \"Sprig Meter\"";
    EXPECT_EQ(heardOverASecond(), 0.0f);

    ASSERT_TRUE(chooseOption(window, 2)); // "Pass Input to Outputs"
    float heard = 0.0f;
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            heard = heardOverASecond();
            return heard > 0.45f;
        },
        10s))
        << "heard " << heard;
    EXPECT_LT(heard, 0.55f);

    standalone->terminate();
    standalone.reset();
    start("standalone-choice-again.txt");
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            heard = heardOverASecond();
            return heard > 0.45f;
        },
        10s))
        << "heard " << heard << " after the restart";

    // JUCE's "Audio/MIDI Settings..." offers no input mute any more (a PNG of the dialog).
    const auto again = snapshot("standalone-after-restart.png");
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(chooseOption(again, 1)); // "Audio/MIDI Settings..."
    const auto dialog = windowTitled("Audio/MIDI Settings");
    ASSERT_FALSE(dialog.empty()) << "no \"Audio/MIDI Settings\" window";
    testing_support::waitUntil([] { return false; }, 500ms);
    std::cout << "snapshot: " << driver.snapshot({}, folder.getChildFile("standalone-audio-settings.png"))
              << std::endl;
    EXPECT_TRUE(driver.key(dialog, "Escape"));
}
// "Reset to default state" makes a new instance: the outputs stay silent, and the window
// meters the input again (a PNG of the window after the reset).
TEST_F(StandaloneBesideJack, ResetToTheDefaultStateKeepsTheOutputsSilent)
{
    start("standalone-reset.txt");
    const auto window = snapshot("standalone-before-reset.png");
    ASSERT_FALSE(window.empty()) << "no window titled \"Sprig Meter\"";
    ASSERT_TRUE(chooseOption(window, 6));                 // "Reset to default state", below two separators
    testing_support::waitUntil([] { return false; }, 1s); // the new instance is playing
    const float heard[] = {heardOverASecond(), heardOverASecond()};
    std::cout << "output peaks in two seconds after the reset: " << heard[0] << " " << heard[1] << std::endl;
    EXPECT_EQ(heard[0], 0.0f);
    EXPECT_EQ(heard[1], 0.0f);
    EXPECT_FALSE(snapshot("standalone-after-reset.png").empty());
}

// Options > "Save current state..." and "Load a saved state..." open JUCE's own chooser. As
// the bridge's, it takes the window manager's close (Alt+F4) and Escape typed in its file-name
// field (a name typed there) as Cancel: the chooser goes, no state is written or loaded (no
// file of the typed name, none kept as the last state file), and the window answers: its
// Options menu opens the next chooser and, at the end, Audio/MIDI Settings (a PNG of each
// chooser with what was typed).
TEST_F(StandaloneBesideJack, TheStateChoosersTakeTheWindowManagersCloseAndEscapeAsCancel)
{
    const auto documents = home.get().getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    const auto saved = documents.getChildFile("saved-state");
    ASSERT_TRUE(saved.replaceWithText("not a state"));
    // The standalone's trace tells whether a close reached the chooser.
    ASSERT_TRUE(documents.getChildFile("SprigMeter-AAX.config")
                    .replaceWithText("kCategory_Basic@kPriority_Medium\n"));
    const auto closes = [&]
    {
        juce::StringArray lines;
        lines.addLines(documents.getChildFile("SprigMeter-AAX.out").loadFileAsString());
        lines.removeEmptyStrings();
        juce::String seen;
        for (const auto& line : lines)
            if (line.contains("WindowManagerEvents"))
                seen << "\n  " << line;
        return seen.isEmpty() ? juce::String("\n  (no close traced)") : seen;
    };
    start("standalone-choosers.txt");
    const auto window = windowTitled("Sprig Meter");
    ASSERT_FALSE(window.empty()) << "no window titled \"Sprig Meter\"";
    enum Field
    {
        noField,
        fileNameField, // above the chooser's buttons
        folderField    // the folder's path at its top
    };
    struct Case
    {
        int y; // of the chooser's item in the Options menu
        std::string title;
        Field field; // clicked as a user does, the text typed into it
        std::string typed;
        std::string key;
    };
    const int save = 78;
    const int load = 101;
    const Case cases[] = {
        {save, "Save current state", noField, "", "alt+F4"},
        {save, "Save current state", fileNameField, "typed-state", "Escape"},
        {load, "Load a saved state", noField, "", "alt+F4"},
        {load, "Load a saved state", fileNameField, "saved-state", "Escape"},
        {load, "Load a saved state", folderField, saved.getFullPathName().toStdString(), "Escape"},
    };
    int shown = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title + ", " + c.key +
                     (c.field == fileNameField ? " in the file-name field"
                      : c.field == folderField ? " in the folder field"
                                               : ""));
        ASSERT_TRUE(chooseOptionAt(window, c.y));
        const auto dialog = windowTitled(c.title);
        ASSERT_FALSE(dialog.empty()) << "no chooser; the focus: " << driver.focusedWindow();
        const auto box = driver.geometry(dialog);
        ASSERT_TRUE(box.has_value());
        if (c.field != noField)
        {
            ASSERT_TRUE(driver.click(dialog, box->width / 2,
                                     c.field == fileNameField ? box->height - kFileNameFieldAboveFoot
                                                              : kFolderFieldY));
            testing_support::waitUntil([] { return false; }, 300ms);
            ASSERT_TRUE(driver.keys({"ctrl+a"}));
            ASSERT_TRUE(driver.type(c.typed));
        }
        testing_support::waitUntil([] { return false; }, 300ms);
        std::cout << "snapshot: "
                  << driver.snapshot(
                         {}, folder.getChildFile("standalone-chooser-" + std::to_string(++shown) + ".png"))
                  << std::endl;
        ASSERT_TRUE(driver.key(dialog, c.key));
        const auto gone = [&] { return driver.windows(standalone->pid(), c.title).empty(); };
        if (testing_support::waitUntil(gone, 10s))
            continue;
        ADD_FAILURE() << c.key << " left the chooser open; the focus: " << driver.focusedWindow() << closes();
        // Its Cancel, left of its Save or Open, for the cases after this one.
        ASSERT_TRUE(driver.click(dialog, box->width - kCancelLeftOfRight, box->height - kButtonsAboveFoot));
        ASSERT_TRUE(testing_support::waitUntil(gone, 10s)) << "Cancel left the chooser open";
    }

    ASSERT_TRUE(chooseOption(window, 1)); // "Audio/MIDI Settings..."
    const auto settings = windowTitled("Audio/MIDI Settings");
    ASSERT_FALSE(settings.empty()) << "no \"Audio/MIDI Settings\" window";
    EXPECT_TRUE(driver.key(settings, "Escape"));
    standalone->terminate();
    standalone.reset();
    EXPECT_EQ(home.get().findChildFiles(juce::File::findFiles, true, "typed-state*").size(), 0)
        << "a state was written:" << filesIn(home.get());
    const auto settingsFile = home.get().getChildFile(".config/Sprig Meter.settings");
    ASSERT_TRUE(settingsFile.existsAsFile()) << filesIn(home.get());
    EXPECT_FALSE(settingsFile.loadFileAsString().contains("lastStateFile"))
        << "a chooser took a file:\n"
        << settingsFile.loadFileAsString();
}

// The JACK server killed under the running standalone (SIGTERM, then SIGKILL): within a
// second its meter is at the floor and its title says the device is gone; once the server is
// back the standalone takes it again by itself and meters the sine as before (a PNG of each).
TEST_F(StandaloneBesideJack, AJackServerThatGoesIsShownGoneAndMeteredAgainOnceBack)
{
    const std::string gone = "Sprig Meter - Audio Device Gone";
    start("standalone-server-gone.txt");
    const auto window = windowTitled("Sprig Meter");
    ASSERT_FALSE(window.empty()) << "no window titled \"Sprig Meter\"";
    long metering = 0;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return (metering = colouredPixels(driver.capture(window))) > 300; }, 10s))
        << metering << " coloured pixels";
    std::cout << "metering: " << metering << " coloured pixels; snapshot "
              << driver.snapshot(window, folder.getChildFile("standalone-server-running.png")) << std::endl;
    const auto msSince = [](std::chrono::steady_clock::time_point from)
    {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
                .count());
    };

    for (const int signal : {SIGTERM, SIGKILL})
    {
        const std::string how = signal == SIGTERM ? "sigterm" : "sigkill";
        SCOPED_TRACE(how);
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.kill(signal)) << "the JACK server did not end";
        std::optional<long> floorMs;
        std::optional<long> titleMs;
        long coloured = 0;
        testing_support::waitUntil(
            [&]
            {
                coloured = colouredPixels(driver.capture(window));
                if (!floorMs && coloured < metering / 10)
                    floorMs = msSince(killed);
                if (!titleMs && driver.title(window) == gone)
                    titleMs = msSince(killed);
                return floorMs && titleMs;
            },
            10s);
        std::cout << how << ": meter at the floor " << (floorMs ? std::to_string(*floorMs) : "never")
                  << " ms, title \"" << driver.title(window) << "\" "
                  << (titleMs ? std::to_string(*titleMs) : "never") << " ms after the kill; snapshot "
                  << driver.snapshot(window, folder.getChildFile("standalone-server-gone-" + how + ".png"))
                  << std::endl;
        ASSERT_TRUE(floorMs.has_value())
            << coloured << " coloured pixels, " << metering << " while metering\n"
            << standalone->output();
        ASSERT_TRUE(titleMs.has_value()) << "the title: " << driver.title(window);
        EXPECT_LE(*floorMs, 1000);
        EXPECT_LE(*titleMs, 1000);
        player.reset();
        listener.reset();

        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.restart()) << server.output();
        player = std::make_unique<testing_support::JackSignalPlayer>(server.name(), 1, 0);
        ASSERT_TRUE(player->isOpen());
        player->play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return player->connectOutput(0, "Sprig Meter:in_1"); }, 20s))
            << "the standalone did not take the server again\n"
            << standalone->output();
        const auto portsMs = msSince(restarted);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return (coloured = colouredPixels(driver.capture(window))) > metering / 2; }, 10s))
            << coloured << " coloured pixels, " << metering << " before the kill";
        const auto meteringMs = msSince(restarted);
        EXPECT_TRUE(testing_support::waitUntil([&] { return driver.title(window) == "Sprig Meter"; }, 5s))
            << driver.title(window);
        // A live meter, not one that froze again: silence takes it down, the sine back up.
        player->play(0, testing_support::JackSignalPlayer::Signal::silence, -100.0f);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return (coloured = colouredPixels(driver.capture(window))) < metering / 10; }, 10s))
            << coloured << " coloured pixels with the input silent";
        player->play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return (coloured = colouredPixels(driver.capture(window))) > metering / 2; }, 10s))
            << coloured << " coloured pixels with the sine back";
        EXPECT_EQ(driver.title(window), "Sprig Meter");
        std::cout << how << ": ports back " << portsMs << " ms, metering again " << meteringMs
                  << " ms after the server restarted; snapshot "
                  << driver.snapshot(window, folder.getChildFile("standalone-server-back-" + how + ".png"))
                  << std::endl;
    }
}
} // namespace
