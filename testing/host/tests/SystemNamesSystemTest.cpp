// Every plug-in system of one user has a name of its own: track hosts of the built VST3 and
// the standalone (in whose window the user renames its system) under one home folder, read
// as a bridge reads them: the name in each system's DNS-SD TXT record
// ("DeviceName", through the real avahi-daemon of the test network) and the name in its
// UpdateDeviceInfo (the bridge's own client manager and model, connected to it). A system is
// known by its DeviceID, so the names are checked per id. Run inside the private test network
// (scripts/netns-run.sh); the renaming runs on a desktop of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/audiodevice/tests/JackTestServer.h"
#include "display/QVRColours.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"
#include "testing/host/tests/SystemsSeenByABridge.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;
using testing_support::XDriver;

#if defined(TESSEL_STANDALONE_EXECUTABLE)
constexpr const char* kStandalone = TESSEL_STANDALONE_EXECUTABLE;
#else
constexpr const char* kStandalone = nullptr;
#endif

using testing_support::expectBridgeSees;
using testing_support::SeenSystem;

class SystemNamesSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideOneTestNetwork())
            GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
        settingsFolder_ = home_.get().getChildFile(".Tessel-Meter");
    }

    // A track host of the user with its tracks (one unless asked), started with the further
    // arguments a host is given (a session folder) and, where one is given, from a shell in
    // that folder, as in a terminal; no display.
    std::unique_ptr<ChildProgram> startTrackHost(int tracks = 1, const std::vector<std::string>& more = {},
                                                 const std::string& fromFolder = {})
    {
        ChildProgram::Options options;
        std::string program = TESSEL_TRACK_HOST_EXECUTABLE;
        if (!fromFolder.empty())
        {
            options.arguments = {"-c", "cd \"$0\" && exec \"$@\"", fromFolder, program};
            program = "/bin/sh";
        }
        options.arguments.insert(options.arguments.end(), {"--tracks", std::to_string(tracks)});
        options.arguments.insert(options.arguments.end(), more.begin(), more.end());
        options.environment["HOME"] = home_.get().getFullPathName().toStdString();
        options.environment["DISPLAY"] = std::nullopt;
        options.outputFile =
            home_.file("host-" + juce::String(++started_) + ".txt").getFullPathName().toStdString();
        auto host = std::make_unique<ChildProgram>(program, options);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] {
                return host->output().find("loaded " + std::to_string(tracks) + " tracks") !=
                       std::string::npos;
            },
            60s))
            << host->output();
        return host;
    }

    // The standalone and its window, on the test's desktop, beside the test's JACK server.
    std::unique_ptr<ChildProgram> startStandalone()
    {
        if (desktop_ == nullptr)
        {
            snapshots_ = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                             .getParentDirectory()
                             .getChildFile("system-names-snapshots");
            snapshots_.createDirectory();
            desktop_ = std::make_unique<testing_support::XDesktop>(snapshots_);
            EXPECT_TRUE(desktop_->ready()) << desktop_->problem();
            jack_ = std::make_unique<testing_support::JackTestServer>();
            EXPECT_TRUE(jack_->ready()) << jack_->output();
        }
        ChildProgram::Options options;
        options.environment["HOME"] = home_.get().getFullPathName().toStdString();
        options.environment["JACK_DEFAULT_SERVER"] = jack_->name();
        options.outputFile =
            home_.file("standalone-" + juce::String(++started_) + ".txt").getFullPathName().toStdString();
        auto standalone = std::make_unique<ChildProgram>(kStandalone, options);
        window_.clear();
        testing_support::waitUntil(
            [&]
            {
                window_ = driver_.window(standalone->pid(), "Sprig Meter");
                return !window_.empty();
            },
            30s);
        EXPECT_FALSE(window_.empty()) << "the standalone showed no window \"Sprig Meter\"\n"
                                      << standalone->output();
        return standalone;
    }

    std::vector<DeviceID> waitForSlots(int count)
    {
        std::vector<DeviceID> ids;
        testing_support::waitUntil(
            [&]
            {
                ids.clear();
                for (int slot = 1; slot <= count; ++slot)
                    if (const auto id = testing_support::idOfSlot(home_.get(), slot); !id.isNull())
                        ids.push_back(id);
                return static_cast<int>(ids.size()) == count;
            },
            30s);
        EXPECT_EQ(static_cast<int>(ids.size()), count) << "the systems took no ids of their own";
        return ids;
    }

    // What a bridge started now has of each of these systems once it has them in its
    // configuration: the name of a live advertisement and the name a connection sent. A
    // bridge of its own for each look, so that nothing it shows is left from before a restart.
    void expectNames(const std::map<DeviceID, std::string>& expected, const std::string& when)
    {
        std::map<DeviceID, SeenSystem> wanted;
        for (const auto& [id, name] : expected)
            wanted[id] = {name, name};
        expectBridgeSees(wanted, when);
    }

    // The standalone's window frames the plug-in's editor: its own title bar (with "Options")
    // above, a border of kBorder pixels around.
    static constexpr int kTitleBar = 30;
    static constexpr int kBorder = 4;
    juce::Point<int> inEditor(int x, int y) const { return {kBorder + x, kTitleBar + y}; }
    juce::Rectangle<int> editorArea() const
    {
        const auto box = driver_.geometry(window_).value_or(XDriver::Box{});
        return {kBorder, kTitleBar, box.width - 2 * kBorder, box.height - kTitleBar - kBorder};
    }
    bool clickInEditor(int x, int y) const
    {
        const auto at = inEditor(x, y);
        return driver_.click(window_, at.x, at.y);
    }

    // The panel's background fills the editor's left edge while it shows; the meter's scale
    // column is darker.
    bool editorShows(juce::Colour colour) const
    {
        const auto image = driver_.capture(window_);
        const auto area = editorArea();
        return image.isValid() && area.getHeight() >= 200 && image.getHeight() >= area.getBottom() &&
               image.getPixelAt(area.getX() + 3, area.getCentreY()).getARGB() == colour.getARGB();
    }

    // As the user renames the system: the gear, the "System" tab, the name typed over the old
    // one, "OK".
    void renameThroughWindow(const std::string& name, const std::string& snapshot)
    {
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return editorShows(QVRColours::sBackgroundColour); }, 20s))
            << "the plug-in's window drew no meter";
        std::cout << "snapshot: " << driver_.snapshot(window_, snapshots_.getChildFile("window-" + snapshot))
                  << std::endl;
        const auto editor = editorArea();
        ASSERT_TRUE(clickInEditor(editor.getWidth() - 15, 15)); // the header's gear
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return editorShows(QVRColours::sDialogBackgroundColor); }, 10s))
            << "no settings panel";
        std::cout << "snapshot: " << driver_.snapshot(window_, snapshots_.getChildFile("panel-" + snapshot))
                  << std::endl;
        ASSERT_TRUE(clickInEditor(kSystemTab.x, kSystemTab.y));
        testing_support::waitUntil([] { return false; }, 300ms);
        ASSERT_TRUE(clickInEditor(kNameField.x, kNameField.y));
        ASSERT_TRUE(driver_.keys({"ctrl+a", "BackSpace"}));
        if (!name.empty())
        {
            ASSERT_TRUE(driver_.type(name));
        }
        testing_support::waitUntil([] { return false; }, 300ms);
        std::cout << "snapshot: " << driver_.snapshot(window_, snapshots_.getChildFile(snapshot))
                  << std::endl;
        // The panel grew the window: OK is at the foot of the grown editor.
        const auto panel = editorArea();
        ASSERT_TRUE(clickInEditor(panel.getWidth() / 2, panel.getHeight() - 45)); // OK
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return editorShows(QVRColours::sBackgroundColour); }, 10s))
            << "the panel stayed";
        // A browse that begins while the daemon still holds the old record (cached from its
        // own announcement, flushed a second after the new one) resolves the old name and is
        // not told the new one: the bridges of expectNames start after that.
        testing_support::waitUntil([] { return false; }, 2s);
    }

    // Where the panel shows the "System" tab's button and its name field, from the editor's
    // top left (the panel's content starts there while the editor is no wider than it).
    static constexpr juce::Point<int> kSystemTab{97, 39};
    static constexpr juce::Point<int> kNameField{280, 125};

    testing_support::TempDirectory home_;
    juce::File settingsFolder_;
    int started_ = 0;
    juce::File snapshots_;
    std::unique_ptr<testing_support::XDesktop> desktop_;
    std::unique_ptr<testing_support::JackTestServer> jack_;
    XDriver driver_{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    std::string window_;
};

// The first system of the user keeps the edition's name, every further one running beside it
// has the edition's name and its slot number, on DNS-SD and in what it sends.
TEST_F(SystemNamesSystemTest, TwoAndThreeHostsOfOneUserAdvertiseAndSendNamesOfTheirOwn)
{
    auto first = startTrackHost();
    auto second = startTrackHost();
    auto ids = waitForSlots(2);
    ASSERT_EQ(ids.size(), 2u);
    expectNames({{ids[0], "Sprig Meter"}, {ids[1], "Sprig Meter 2"}}, "two hosts");

    auto third = startTrackHost();
    ids = waitForSlots(3);
    ASSERT_EQ(ids.size(), 3u);
    expectNames({{ids[0], "Sprig Meter"}, {ids[1], "Sprig Meter 2"}, {ids[2], "Sprig Meter 3"}},
                "three hosts");

    third->terminate();
    second->terminate();
    first->terminate();
}

// Settings written before systems had names of their own: slot 1 keeps the stored
// "DeviceName"; an empty or blank name (which an earlier rename could store) is the default.
// A name longer than a bridge is sent (64 bytes; earlier versions stored up to 1000
// characters) is cut between two characters, and the system is found with the cut name: the
// whole name made the advertisement drop its "DeviceName", and no bridge found the system.
TEST_F(SystemNamesSystemTest, AnOldSettingsFileKeepsItsNameAndAnEmptyNameIsTheDefault)
{
    const auto stored = DeviceID::createRandom();
    const auto writeSettings = [&](const std::string& name)
    {
        ASSERT_TRUE(settingsFolder_.createDirectory());
        ASSERT_TRUE(settingsFolder_.getChildFile("Tessel-Meter.settings")
                        .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                         "  <VALUE name=\"DeviceID\" val=\"" +
                                         juce::String(stored.toString()) +
                                         "\"/>\n  <VALUE name=\"DeviceName\" val=\"" + juce::String(name) +
                                         "\"/>\n</PROPERTIES>\n"));
    };
    writeSettings("Studio A");
    {
        auto first = startTrackHost();
        auto second = startTrackHost();
        const auto ids = waitForSlots(2);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[0], stored);
        expectNames({{stored, "Studio A"}, {ids[1], "Sprig Meter 2"}}, "an old settings file");
        second->terminate();
        first->terminate();
    }
    const auto repeated = [](const std::string& piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const std::string e = "\xC3\xA9"; // U+00E9, two bytes of UTF-8
    const std::pair<std::string, std::string> names[] = {{"", "Sprig Meter"},
                                                         {"   ", "Sprig Meter"},
                                                         {repeated("a", 300), repeated("a", 64)},
                                                         {repeated(e, 300), repeated(e, 32)}};
    for (const auto& [storedName, seen] : names)
    {
        writeSettings(storedName);
        auto first = startTrackHost();
        expectNames({{stored, seen}}, "the stored name \"" + storedName + "\"");
        first->terminate();
    }
}

// The user renames one system in its window; every other system keeps its name, and each
// keeps its own after restarts in either order (a system goes with its program: the
// standalone is the second system whichever of the two starts first).
TEST_F(SystemNamesSystemTest, ARenameKeepsEveryOtherSystemsNameAcrossRestartsInBothOrders)
{
    if (kStandalone == nullptr)
        GTEST_SKIP() << "the standalone is not built";
    auto host = startTrackHost();
    auto standalone = startStandalone();
    ASSERT_FALSE(window_.empty());
    const auto ids = waitForSlots(2);
    ASSERT_EQ(ids.size(), 2u);
    const auto first = ids[0];
    const auto second = ids[1];
    expectNames({{first, "Sprig Meter"}, {second, "Sprig Meter 2"}}, "started");

    renameThroughWindow("Studio Left", "renamed-second.png");
    expectNames({{first, "Sprig Meter"}, {second, "Studio Left"}}, "the standalone's system renamed");

    // The same order again, then the other one: the standalone keeps its system either way.
    standalone->terminate();
    host->terminate();
    host = startTrackHost();
    standalone = startStandalone();
    expectNames({{first, "Sprig Meter"}, {second, "Studio Left"}}, "restarted, track host first");
    standalone->terminate();
    host->terminate();
    standalone = startStandalone();
    ASSERT_FALSE(window_.empty());
    // Alone, it is still the second: the first is not seen (no name advertised or sent).
    expectNames({{first, ""}, {second, "Studio Left"}}, "the standalone alone");
    host = startTrackHost();
    expectNames({{first, "Sprig Meter"}, {second, "Studio Left"}}, "restarted, the standalone first");

    // Renamed again with the standalone started first: the track host's system keeps its name.
    renameThroughWindow("Studio Right", "renamed-again.png");
    expectNames({{first, "Sprig Meter"}, {second, "Studio Right"}}, "the standalone's system renamed again");
    host->terminate();
    standalone->terminate();
    host = startTrackHost();
    standalone = startStandalone();
    expectNames({{first, "Sprig Meter"}, {second, "Studio Right"}}, "restarted, track host first again");

    // An empty name is the system's default, now and after a restart; the other keeps its name.
    renameThroughWindow("", "renamed-empty.png");
    expectNames({{first, "Sprig Meter"}, {second, "Sprig Meter 2"}}, "the standalone's name emptied");
    standalone->terminate();
    standalone = startStandalone();
    expectNames({{first, "Sprig Meter"}, {second, "Sprig Meter 2"}}, "the standalone started again");
    standalone->terminate();
    host->terminate();
}

// A system belongs to the program that holds it and, where the host names one on its command
// line, to its session: the renamed standalone and track hosts of two session folders (named
// from a terminal in the folder that holds them) each get their own id and name back in every
// order they start in. A bridge tells them apart by their tracks: the standalone's one meter,
// two and three tracks.
TEST_F(SystemNamesSystemTest, EachProgramAndSessionGetsItsSystemBackInEveryStartOrder)
{
    if (kStandalone == nullptr)
        GTEST_SKIP() << "the standalone is not built";
    enum Program
    {
        standalone,
        roomA,
        roomB
    };
    const auto sessions = home_.get().getChildFile("Sessions");
    ASSERT_TRUE(sessions.getChildFile("Room A").createDirectory());
    ASSERT_TRUE(sessions.getChildFile("Room B").createDirectory());
    std::map<Program, std::unique_ptr<ChildProgram>> running;
    const auto start = [&](Program program)
    {
        const auto from = sessions.getFullPathName().toStdString();
        running[program] = program == standalone ? startStandalone()
                           : program == roomA    ? startTrackHost(2, {"Room A"}, from)
                                                 : startTrackHost(3, {"Room B"}, from);
    };
    const auto stopAll = [&]
    {
        for (auto& entry : running)
            entry.second->terminate();
        running.clear();
    };

    std::vector<Program> order{standalone, roomA, roomB};
    for (const auto program : order)
        start(program);
    ASSERT_FALSE(window_.empty());
    const auto ids = waitForSlots(3);
    ASSERT_EQ(ids.size(), 3u);
    renameThroughWindow("Studio Left", "renamed-standalone.png");
    const std::map<DeviceID, SeenSystem> systems{{ids[0], {"Studio Left", "Studio Left", 1}},
                                                 {ids[1], {"Sprig Meter 2", "Sprig Meter 2", 2}},
                                                 {ids[2], {"Sprig Meter 3", "Sprig Meter 3", 3}}};
    expectBridgeSees(systems, "started");

    const char* const names[] = {"standalone", "Room A", "Room B"};
    while (std::next_permutation(order.begin(), order.end()))
    {
        stopAll();
        std::string when = "restarted:";
        for (const auto program : order)
        {
            start(program);
            when += std::string(" ") + names[program];
        }
        expectBridgeSees(systems, when);
    }
    stopAll();
}

// Hosts that nothing tells apart (one program, the same arguments) take the free slots of
// their kind in the order they start, never the slot of another program that is not running.
TEST_F(SystemNamesSystemTest, HostsThatNothingTellsApartTakeTheFreeSlotsOfTheirKindInStartOrder)
{
    if (kStandalone == nullptr)
        GTEST_SKIP() << "the standalone is not built";
    auto standalone = startStandalone();
    ASSERT_FALSE(window_.empty());
    auto first = startTrackHost();
    auto second = startTrackHost();
    const auto ids = waitForSlots(3);
    ASSERT_EQ(ids.size(), 3u);
    expectNames({{ids[0], "Sprig Meter"}, {ids[1], "Sprig Meter 2"}, {ids[2], "Sprig Meter 3"}}, "started");
    second->terminate();
    first->terminate();
    standalone->terminate();

    const SeenSystem notRunning;
    first = startTrackHost();
    expectBridgeSees(
        {{ids[0], notRunning}, {ids[1], {"Sprig Meter 2", "Sprig Meter 2"}}, {ids[2], notRunning}},
        "one track host started");
    second = startTrackHost();
    expectBridgeSees({{ids[0], notRunning},
                      {ids[1], {"Sprig Meter 2", "Sprig Meter 2"}},
                      {ids[2], {"Sprig Meter 3", "Sprig Meter 3"}}},
                     "a second one started");
    standalone = startStandalone();
    expectNames({{ids[0], "Sprig Meter"}, {ids[1], "Sprig Meter 2"}, {ids[2], "Sprig Meter 3"}},
                "the standalone started last");
    standalone->terminate();
    second->terminate();
    first->terminate();
}
} // namespace
