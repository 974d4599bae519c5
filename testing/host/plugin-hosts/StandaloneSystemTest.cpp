// The standalone plug-in ("sprig-meter") as its user starts it: from a shell without a
// display, and on a desktop of the test's own beside a JACK server (dummy backend), where it
// meters what the server's clients play into it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "testing/ChildProgram.h"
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

// A first start on a machine whose JACK server runs: the standalone opens the server's
// "system" device, takes a signal played into its input and passes it on to its output, and
// its window shows the meter (a PNG in "standalone-snapshots" beside the test binary).
TEST(StandaloneSystemTest, FirstStartMetersTheRunningJackServer)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile("standalone-snapshots");
    folder.createDirectory();
    testing_support::XDesktop desktop(folder);
    ASSERT_TRUE(desktop.ready()) << desktop.problem();
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();

    // The input is not muted (JUCE mutes a standalone's input until the user lets it in).
    testing_support::TempDirectory home;
    const auto settings = home.get().getChildFile(".config/Sprig Meter.settings");
    settings.getParentDirectory().createDirectory();
    ASSERT_TRUE(settings.replaceWithText(
        R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES><VALUE name="shouldMuteInput" val="0"/></PROPERTIES>)"));

    ChildProgram::Options options;
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment["JACK_DEFAULT_SERVER"] = server.name();
    options.outputFile = folder.getChildFile("standalone.txt").getFullPathName().toStdString();
    ChildProgram standalone(TESSEL_STANDALONE_EXECUTABLE, options);

    testing_support::JackSignalPlayer player(server.name(), 1, 1);
    ASSERT_TRUE(player.isOpen());
    player.play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
    const bool connected = testing_support::waitUntil(
        [&] {
            return player.connectOutput(0, "Sprig Meter:in_1") && player.connectInput("Sprig Meter:out_1", 0);
        },
        30s);
    ASSERT_TRUE(connected) << "the standalone registered no JACK ports\n" << standalone.output();
    player.resetHeard();
    EXPECT_TRUE(testing_support::waitUntil([&] { return player.heardPeak(0) > 0.45f; }, 10s))
        << "heard " << player.heardPeak(0) << "\n"
        << standalone.output();
    EXPECT_LT(player.heardPeak(0), 0.55f);

    testing_support::XDriver driver(TESSEL_WINDOW_SNAPSHOT_EXECUTABLE);
    std::string window;
    testing_support::waitUntil(
        [&]
        {
            window = driver.window(standalone.pid(), "Sprig Meter");
            return !window.empty();
        },
        20s);
    ASSERT_FALSE(window.empty()) << "no window titled \"Sprig Meter\"";
    testing_support::waitUntil([] { return false; }, 1s); // the meter's ballistics settle
    const auto png = driver.snapshot(window, folder.getChildFile("standalone-jack.png"));
    std::cout << "snapshot: " << png << std::endl;
    standalone.terminate();
}
} // namespace
