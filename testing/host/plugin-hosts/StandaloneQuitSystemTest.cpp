// How the standalone plug-in ("sprig-meter") ends and what it keeps: a stop signal quits it as
// closing its window does, with its settings and audio set-up saved, so that the next start
// opens the same JACK server's device; and a settings file it cannot read ("~/.config/Sprig
// Meter.settings", nested too deeply or a FIFO) is set aside while it starts with defaults.
// On the test's own display (the test main's Xvfb), with a home of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "testing/BadFiles.h"
#include "testing/ChildProgram.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

juce::File settingsFile(const juce::File& home)
{
    return home.getChildFile(".config/Sprig Meter.settings");
}

std::unique_ptr<ChildProgram> startStandalone(const juce::File& home, const std::string& jackServer,
                                              const std::string& outputName)
{
    auto options = ChildProgram::Options::inHome(home.getFullPathName().toStdString());
    if (!jackServer.empty())
        options.environment["JACK_DEFAULT_SERVER"] = jackServer;
    options.outputFile = home.getChildFile(outputName).getFullPathName().toStdString();
    return std::make_unique<ChildProgram>(TESSEL_STANDALONE_EXECUTABLE, options);
}

// "exit 0", "exit 1", "signal 15", or "still running".
std::string describeEnd(const std::optional<int>& status)
{
    if (!status)
        return "still running";
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

const juce::File snapshots = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                 .getParentDirectory()
                                 .getChildFile("standalone-snapshots");

// Beside a JACK server of its own (dummy backend) whose device is the only one: JUCE takes it
// by itself at a first start, without being told to choose it. Its close button, and as well a
// stop signal, end the program with status 0 and its settings saved, the audio set-up naming
// that device (closed at the first start, it saved the set-up empty); the next start
// opens it again, even once ALSA offers a device that JUCE would list first (a default PCM
// that discards everything, from the home's ~/.asoundrc).
TEST(StandaloneQuitSystemTest, AStopSignalQuitsAsTheWindowDoesAndTheNextStartTakesTheSameJackServer)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    testing_support::JackSignalPlayer player(server.name(), 1, 0);
    ASSERT_TRUE(player.isOpen());
    testing_support::TempDirectory home;

    // The window's own close button first, at the first start; then the two signals.
    for (const int signalNumber : {0, SIGTERM, SIGINT})
    {
        const std::string how = signalNumber == 0 ? "close" : signalNumber == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(how);
        auto standalone = startStandalone(home.get(), server.name(), "standalone-" + how + ".txt");
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return player.connectOutput(0, "Sprig Meter:in_1"); }, 30s))
            << "the standalone registered no port on the JACK server " << server.name() << "\n"
            << standalone->output();
        const testing_support::XDriver driver({}, testing_support::XDriver::Focus::direct);
        std::string window;
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return !(window = driver.window(standalone->pid(), "Sprig Meter")).empty(); }, 20s))
            << "no window titled \"Sprig Meter\"";

        if (signalNumber == 0)
        {
            // The close button sits at the right end of the window's own title bar.
            const auto box = driver.geometry(window);
            ASSERT_TRUE(box.has_value());
            testing_support::waitUntil([] { return false; }, 500ms); // it has drawn itself
            ASSERT_TRUE(driver.click(window, box->width - 21, 17));
        }
        else
            ::kill(standalone->pid(), signalNumber);
        const auto status = standalone->waitForExit(15s);
        EXPECT_EQ(describeEnd(status), "exit 0") << standalone->output();

        const auto saved = juce::parseXML(settingsFile(home.get()));
        ASSERT_NE(saved, nullptr) << "no settings file was saved";
        EXPECT_NE(saved->getChildByAttribute("name", "filterState"), nullptr) << saved->toString();
        const auto* setup = saved->getChildByAttribute("name", "audioSetup");
        ASSERT_NE(setup, nullptr) << saved->toString();
        const auto* device = setup->getChildByName("DEVICESETUP");
        ASSERT_NE(device, nullptr) << "the audio set-up was saved empty:\n" << saved->toString();
        EXPECT_EQ(device->getStringAttribute("deviceType"), "JACK");
        EXPECT_EQ(device->getStringAttribute("audioInputDeviceName"), "system");

        // From now on ALSA lists a device as well, and JUCE's first choice would be it.
        ASSERT_TRUE(home.file(".asoundrc").replaceWithText("pcm.!default {\n  type null\n}\n"));
    }
}

// A settings file the standalone cannot read: it starts and shows its window, with the bad file
// kept beside as "Sprig Meter.settings.unreadable" and an alert that says so ("Settings Not
// Read"), and saves a sound file in its place when it quits. 200,000 nested elements crashed it (a stack
// overflow in the XML reader), a FIFO held it before any window.
TEST(StandaloneQuitSystemTest, ABadSettingsFileIsSetAsideAndTheStandaloneStarts)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    struct Row
    {
        const char* what;
        std::function<bool(const juce::File&)> make;
    };
    const Row rows[] = {
        {"nested",
         [](const juce::File& f) { return f.replaceWithText(testing_support::deeplyNestedXml(200000)); }},
        {"fifo", [](const juce::File& f) { return testing_support::makeFifo(f); }},
    };
    // Each row on its own: one that fails leaves the next one tried.
    const auto check = [](const Row& row)
    {
        SCOPED_TRACE(row.what);
        testing_support::TempDirectory home;
        const auto settings = settingsFile(home.get());
        ASSERT_TRUE(settings.getParentDirectory().createDirectory());
        ASSERT_TRUE(row.make(settings));

        auto standalone = startStandalone(home.get(), {}, "standalone.txt");
        std::string window;
        testing_support::XDriver driver(TESSEL_WINDOW_SNAPSHOT_EXECUTABLE,
                                        testing_support::XDriver::Focus::direct);
        testing_support::waitUntil(
            [&]
            {
                window = driver.window(standalone->pid(), "Sprig Meter");
                return !window.empty() || !standalone->running();
            },
            30s);
        ASSERT_FALSE(window.empty()) << "no window: " << describeEnd(standalone->waitForExit(0ms)) << "\n"
                                     << standalone->output();
        testing_support::waitUntil([] { return false; }, 1s); // it has drawn itself
        std::cout << "snapshot: "
                  << driver.snapshot(window, snapshots.getChildFile(std::string("standalone-bad-settings-") +
                                                                    row.what + ".png"))
                  << std::endl;
        // Told in its window, not only on standard error.
        std::string alert;
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return !(alert = driver.window(standalone->pid(), "Settings Not Read")).empty(); }, 10s))
            << "no alert \"Settings Not Read\"";
        if (!alert.empty())
        {
            testing_support::waitUntil([] { return false; }, 500ms); // it has drawn itself
            std::cout << "snapshot: "
                      << driver.snapshot({},
                                         snapshots.getChildFile(std::string("standalone-settings-not-read-") +
                                                                row.what + ".png"))
                      << std::endl;
        }
        const auto aside = settings.getSiblingFile("Sprig Meter.settings.unreadable");
        EXPECT_TRUE(aside.exists());
        EXPECT_NE(standalone->output().find("It was kept as " + aside.getFullPathName().toStdString()),
                  std::string::npos)
            << standalone->output();

        ::kill(standalone->pid(), SIGTERM);
        EXPECT_EQ(describeEnd(standalone->waitForExit(15s)), "exit 0") << standalone->output();
        ASSERT_FALSE(testing_support::isFifo(settings));
        const auto saved = juce::parseXML(settings);
        ASSERT_NE(saved, nullptr) << "no sound settings file in its place";
        EXPECT_TRUE(saved->hasTagName("PROPERTIES"));
    };
    for (const auto& row : rows)
        check(row);
}

// A save that fails (its settings folder on a read-only disk; the file itself reads fine): the
// standalone says so in its window, once ("Settings Not Saved", in the bridge's words), where it
// used to say nothing at all; the file stays as it was, and a stop still quits it with status 0.
TEST(StandaloneQuitSystemTest, AFailedSaveIsToldInItsWindowOnce)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    testing_support::TempDirectory home;
    const auto settings = settingsFile(home.get());
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());
    const juce::String old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                             "  <VALUE name=\"passInputToOutputs\" val=\"0\"/>\n</PROPERTIES>\n";
    ASSERT_TRUE(settings.replaceWithText(old));
    const auto before = settings.loadFileAsString();
    const auto child = testing_support::runInChild(
        [&]
        {
            if (!testing_support::mountReadOnly(settings.getParentDirectory()))
            {
                std::printf("no private read-only mount here (needs root): skipped\n");
                return;
            }
            auto standalone = startStandalone(home.get(), {}, "standalone.txt");
            testing_support::XDriver driver(TESSEL_WINDOW_SNAPSHOT_EXECUTABLE,
                                            testing_support::XDriver::Focus::direct);
            std::string alert;
            // Its first changes are saved 3 s after the start.
            EXPECT_TRUE(testing_support::waitUntil(
                [&]
                {
                    alert = driver.window(standalone->pid(), "Settings Not Saved");
                    return !alert.empty() || !standalone->running();
                },
                30s))
                << standalone->output();
            ASSERT_FALSE(alert.empty()) << "no alert \"Settings Not Saved\"\n" << standalone->output();
            EXPECT_TRUE(driver.window(standalone->pid(), "Settings Not Read").empty());
            testing_support::waitUntil([] { return false; }, 500ms); // it has drawn itself
            std::cout << "snapshot: "
                      << driver.snapshot({}, snapshots.getChildFile("standalone-settings-not-saved.png"))
                      << std::endl;
            EXPECT_NE(standalone->output().find("the disk is read-only"), std::string::npos)
                << standalone->output();
            // Later changes fail to save as well; the user is not told again.
            ::kill(standalone->pid(), SIGTERM);
            EXPECT_EQ(describeEnd(standalone->waitForExit(15s)), "exit 0") << standalone->output();
        },
        testing_support::ChildOptions{false, std::chrono::milliseconds(90000)});
    EXPECT_TRUE(child.passed) << child.outcome;
    EXPECT_EQ(settings.loadFileAsString(), before);
}
} // namespace
