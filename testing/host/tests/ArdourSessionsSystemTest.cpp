// Two Ardour sessions of one user are two plug-in systems, each with its own name and
// DeviceID whatever the order they start in: real Ardour 7 run headless (ardour7-lua on its
// dummy audio backend), its tracks holding the built LV2, read as a bridge reads them (the
// DNS-SD TXT record through the real avahi-daemon of the test network, and what the bridge's
// own client manager receives). Run inside the private test network (scripts/netns-run.sh).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/CheckedPropertiesFile.h"
#include "plugin/DeviceSettings.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/host/tests/SystemsSeenByABridge.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

constexpr const char* kArdourLua = "/usr/bin/ardour7-lua";

using testing_support::expectBridgeSees;
using testing_support::SeenSystem;

class ArdourSessionsSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideOneTestNetwork())
            GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
        if (!juce::File(kArdourLua).existsAsFile())
            GTEST_SKIP() << "Ardour 7 is not installed (scripts/install-deps.sh installs it)";
        scripts_ = juce::File(TESSEL_SOURCE_DIR).getChildFile("testing/host/ardour");
        sessions_ = home_.get().getChildFile("Sessions");
        ASSERT_TRUE(sessions_.createDirectory());
    }

    // Ardour as this user runs it: the test's home, the built LV2 on its plug-in path, no
    // display.
    ChildProgram::Options ardourOptions(const juce::File& home, const std::string& log) const
    {
        auto options = ChildProgram::Options::inHome(home.getFullPathName().toStdString());
        options.environment["LV2_PATH"] =
            juce::File(TESSEL_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString();
        options.environment["DISPLAY"] = std::nullopt;
        options.outputFile = home_.file(juce::String(log) + ".txt").getFullPathName().toStdString();
        return options;
    }

    // A session in Sessions/<name> whose tracks each hold the plug-in, made with a home of its
    // own so that making it leaves nothing in the user's plug-in settings.
    juce::File makeSession(const std::string& name, int tracks)
    {
        const auto folder = sessions_.getChildFile(name);
        auto options = ardourOptions(makerHome_.get(), "make-" + name);
        options.arguments = {scripts_.getChildFile("make-session.lua").getFullPathName().toStdString(),
                             folder.getFullPathName().toStdString(), std::to_string(tracks)};
        ChildProgram maker(kArdourLua, options);
        const auto status = maker.waitForExit(60s);
        EXPECT_TRUE(status.has_value() && *status == 0 &&
                    maker.output().find("made " + std::to_string(tracks) + " tracks") != std::string::npos)
            << "Ardour made no session " << name << ":\n"
            << maker.output();
        return folder;
    }

    // Ardour playing the session, started with the session (its folder or a snapshot file) on
    // its command line; back once its plug-ins are loaded (and so have claimed their system).
    std::unique_ptr<ChildProgram> play(const juce::File& session, int tracks)
    {
        auto options = ardourOptions(home_.get(), "play-" + std::to_string(++started_));
        options.arguments = {scripts_.getChildFile("play-session.lua").getFullPathName().toStdString(),
                             session.getFullPathName().toStdString()};
        options.pipeInput = true;
        auto ardour = std::make_unique<ChildProgram>(kArdourLua, options);
        const auto playing = "playing " + std::to_string(tracks) + " tracks";
        EXPECT_TRUE(testing_support::waitUntil(
                        [&]
                        { return ardour->output().find(playing) != std::string::npos || !ardour->running(); },
                        60s) &&
                    ardour->running())
            << "Ardour does not play " << session.getFullPathName() << ":\n"
            << ardour->output();
        return ardour;
    }

    // Ardour as started from its menu entry, with the session then opened in its own window:
    // its command line names no session (open-from-window.lua).
    std::unique_ptr<ChildProgram> playFromItsWindow(const juce::File& session, int tracks)
    {
        const auto copy = home_.file("open-from-window-" + juce::String(started_ + 1) + ".copy.lua");
        EXPECT_TRUE(scripts_.getChildFile("open-from-window.lua").copyFileTo(copy));
        auto options = ardourOptions(home_.get(), "play-" + std::to_string(++started_));
        options.arguments = {copy.getFullPathName().toStdString()};
        options.pipeInput = true;
        auto ardour = std::make_unique<ChildProgram>(kArdourLua, options);
        EXPECT_TRUE(
            ardour->sendLine(copy.getFullPathName().toStdString()) &&
            ardour->sendLine(session.getFullPathName().toStdString()) &&
            ardour->sendLine(scripts_.getChildFile("play-session.lua").getFullPathName().toStdString()));
        const auto playing = "playing " + std::to_string(tracks) + " tracks";
        EXPECT_TRUE(testing_support::waitUntil(
                        [&]
                        { return ardour->output().find(playing) != std::string::npos || !ardour->running(); },
                        60s) &&
                    ardour->running())
            << "Ardour does not play " << session.getFullPathName() << " opened in its window:\n"
            << ardour->output();
        EXPECT_FALSE(copy.exists()) << "its command line still names a file";
        return ardour;
    }

    // As the user quits Ardour: the session closed, its plug-ins let go of their system.
    static void quit(std::unique_ptr<ChildProgram>& ardour)
    {
        ardour->sendLine("quit");
        const auto status = ardour->waitForExit(20s);
        EXPECT_TRUE(status.has_value()) << "Ardour did not quit:\n" << ardour->output();
        if (!status)
            ardour->terminate();
        ardour.reset();
    }

    // The name as a rename in the settings panel of the system in this slot stores it: the
    // first in the device settings, every further one in its slot's name file.
    void storeName(int slot, const juce::String& name) const
    {
        const auto folder = home_.get().getChildFile(".Tessel-Meter");
        if (slot == 1)
        {
            qvr::CheckedPropertiesFile settings(folder.getChildFile("Tessel-Meter.settings"),
                                                DeviceSettings::makeOptions());
            ASSERT_TRUE(settings.isValidFile()) << settings.getReadProblem();
            settings.setValue(DeviceSettings::sDeviceNameKey, name);
            ASSERT_TRUE(settings.saveIfNeeded());
        }
        else
        {
            ASSERT_TRUE(folder.getChildFile("Tessel-Meter.system-" + juce::String(slot) + ".name")
                            .replaceWithText(name));
        }
    }

    testing_support::TempDirectory home_;
    testing_support::TempDirectory makerHome_;
    juce::File scripts_;
    juce::File sessions_;
    int started_ = 0;
};

// Session A is started first and renamed "Room B"; then both are restarted in the other
// order, round after round, A once by its snapshot file rather than its folder, and once B
// from Ardour's own window. Each session keeps its own name and DeviceID, and its tracks (one
// in A, two in B) show with its own system.
TEST_F(ArdourSessionsSystemTest, TwoSessionsKeepTheirNamesAndIdsWhicheverStartsFirst)
{
    const auto sessionA = makeSession("Session A", 1);
    const auto sessionB = makeSession("Session B", 2);
    ASSERT_FALSE(HasFailure());

    auto a = play(sessionA, 1);
    auto b = play(sessionB, 2);
    ASSERT_FALSE(HasFailure());
    // On a new home the first to start holds the first slot and the second the next.
    const auto idA = testing_support::idOfSlot(home_.get(), 1);
    const auto idB = testing_support::idOfSlot(home_.get(), 2);
    ASSERT_FALSE(idA.isNull());
    ASSERT_FALSE(idB.isNull());
    expectBridgeSees({{idA, {"Sprig Meter", "Sprig Meter", 1}}, {idB, {"Sprig Meter 2", "Sprig Meter 2", 2}}},
                     "started, A first");
    quit(b);
    quit(a);
    storeName(1, "Room B");

    const std::map<DeviceID, SeenSystem> systems{{idA, {"Room B", "Room B", 1}},
                                                 {idB, {"Sprig Meter 2", "Sprig Meter 2", 2}}};
    bool aFirst = true;
    for (int round = 1; round <= 3; ++round)
    {
        aFirst = !aFirst;
        if (aFirst)
        {
            // Opened by its snapshot file this time, as a file manager hands it to Ardour.
            a = play(sessionA.getChildFile("Session A.ardour"), 1);
            b = play(sessionB, 2);
        }
        else
        {
            b = play(sessionB, 2);
            a = play(sessionA, 1);
        }
        // A round that shows the wrong systems goes on to the next: the fault shows in each.
        ASSERT_TRUE(a->running() && b->running());
        expectBridgeSees(systems, "round " + std::to_string(round) + (aFirst ? ", A first" : ", B first"));
        quit(aFirst ? b : a);
        quit(aFirst ? a : b);
    }

    // One start from Ardour's menu entry, B then opened in its window (a host that names no
    // session), and A opened by its snapshot file beside it: A keeps its system, the one from
    // the window takes a system of its own rather than A's or B's, and at the next start by
    // path each session has its own back.
    auto fromWindow = playFromItsWindow(sessionB, 2);
    a = play(sessionA.getChildFile("Session A.ardour"), 1);
    ASSERT_TRUE(fromWindow->running() && a->running());
    expectBridgeSees({{idA, {"Room B", "Room B", 1}}, {idB, {}}},
                     "B opened in Ardour's window, A by its file");
    quit(a);
    quit(fromWindow);
    b = play(sessionB, 2);
    a = play(sessionA, 1);
    ASSERT_TRUE(a->running() && b->running());
    expectBridgeSees(systems, "the next start, each by its path");
    quit(a);
    quit(b);
}
} // namespace
