// The whole system on two studio machines, the road of scripts/run.sh. Run by
// scripts/two-machines-run.sh: in studio B (the bridge machine) this test starts, inside
// studio A's network namespace, the PTSL stand-in with the demo session, the helper and the
// track host playing every track into its own instance of the built VST3; in studio B it starts
// the bridge application and runs the bridge's own client manager and model, which it reads
// (testing/host/TwoStudios.h). In studio A the binary has nothing to do. The environment
// variables TESSEL_WHOLE_SYSTEM_GANTRY and TESSEL_WHOLE_SYSTEM_HELPER name other builds of the
// bridge application and the helper (the run of all tests takes those of the ASan tree, so
// that a sanitizer report fails the test).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/host/TwoStudios.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using two_studios::TwoStudios;

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string describe(const std::vector<BridgeReading::Strip>& strips)
{
    std::ostringstream text;
    for (const auto& strip : strips)
        text << "[" << strip.name << " " << BridgeReading::colourText(strip.colour) << " "
             << strip.samplePeakDb << " dB] ";
    return strips.empty() ? "(no strips)" : text.str();
}

// The session as the bridge should show it: every track in order, with its colour.
bool showsSession(const std::vector<BridgeReading::Strip>& strips,
                  const std::vector<demo_session::Track>& tracks)
{
    if (strips.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (strips[i].name != tracks[i].name ||
            BridgeReading::colourText(strips[i].colour) != tracks[i].colour)
            return false;
    return true;
}

// Every steady track within 0.1 dB of its signal's peak, silence at -100.
bool steadyLevelsRight(const std::vector<BridgeReading::Strip>& strips,
                       const std::vector<demo_session::Track>& tracks)
{
    if (strips.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].signal.isSteady() &&
            std::abs(strips[i].samplePeakDb - tracks[i].signal.steadyPeakDb()) > 0.1f)
            return false;
    return true;
}

class WholeSystemSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!two_studios::inStudioB())
            GTEST_SKIP() << "runs in studio B of scripts/two-machines-run.sh";
        std::string error;
        ASSERT_TRUE(studios_.start(error)) << error;
    }

    void TearDown() override
    {
        if (!two_studios::inStudioB())
            return;
        // Every program ends in order on SIGTERM and leaves no sanitizer report behind.
        for (const auto& problem : studios_.stop(gantryConnectedSince_))
            ADD_FAILURE() << problem;
    }

    std::vector<BridgeReading::Strip> strips() const { return studios_.strips(); }

    const std::vector<demo_session::Track>& tracks_ = demo_session::tracks();
    TwoStudios studios_;
    // The bridge application is up to date when it has connected since then.
    juce::Time gantryConnectedSince_ = juce::Time::getCurrentTime();
};

TEST_F(WholeSystemSystemTest, theSessionReachesTheBridgeInOrderWithColoursLevelsAndRenames)
{
    ASSERT_TRUE(testing_support::pumpUntil([&] { return showsSession(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    // Steady signals read their peaks; the bursts and the clipping swell show too.
    bool kickHit = false;
    bool clipLit = false;
    const auto kick = 0u;
    const auto crunch = 5u;
    ASSERT_EQ(tracks_[kick].signal.kind, TrackSignalKind::kKick);
    ASSERT_EQ(tracks_[crunch].signal.kind, TrackSignalKind::kClipping);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto now = strips();
            if (now.size() != tracks_.size())
                return false;
            kickHit = kickHit || now[kick].samplePeakDb > -3.0f;
            clipLit = clipLit || now[crunch].clip;
            return kickHit && clipLit && steadyLevelsRight(now, tracks_);
        },
        15s))
        << "kick " << kickHit << ", clip " << clipLit << "; the bridge shows " << describe(strips());
    for (size_t i = 0; i < tracks_.size(); ++i)
    {
        if (tracks_[i].signal.kind == TrackSignalKind::kSilence)
        {
            EXPECT_EQ(strips()[i].samplePeakDb, -100.0f) << tracks_[i].name;
        }
    }

    // A rename in the session: Pro Tools tells PTSL and the plug-in on the track at once.
    auto renamed = tracks_;
    renamed[2].name = "Organ";
    const auto start = Clock::now();
    ASSERT_TRUE(studios_.standIn().sendLine("rename 3 Organ"));
    ASSERT_TRUE(studios_.host().sendLine("rename 3 Organ"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return showsSession(strips(), renamed); }, 10s))
        << "the bridge shows " << describe(strips());
    const auto renameMs = millisecondsSince(start);
    std::cout << "rename reached the bridge in " << renameMs << " ms" << std::endl;
    EXPECT_LE(renameMs, 2000) << "the rename took this long to reach the bridge";
    // And it stays so once the helper's track list has caught up.
    testing_support::pumpUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(showsSession(strips(), renamed)) << describe(strips());
}

TEST_F(WholeSystemSystemTest, aKilledHostGoesOfflineAndARestartedOneIsMeteredAgain)
{
    ASSERT_TRUE(testing_support::pumpUntil([&] { return steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    ASSERT_TRUE(studios_.host().kill());
    const auto killed = Clock::now();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !studios_.connected() && strips().empty(); }, 20s))
        << "connected " << studios_.connected() << "; the bridge shows " << describe(strips());
    std::cout << "offline at the bridge " << millisecondsSince(killed) << " ms after the kill" << std::endl;
    EXPECT_NE(studios_.configuration().getDevice(studios_.system()), nullptr)
        << "the system stays in the configuration";

    std::string error;
    gantryConnectedSince_ = juce::Time::getCurrentTime();
    const auto restarted = Clock::now();
    ASSERT_TRUE(studios_.startHost(error)) << error;
    // The new process advertises the same system again; from then on 2 s at most. The times
    // from the restart to the strips and to the session's colours are printed.
    Clock::time_point advertised;
    Clock::time_point stripsBack;
    Clock::time_point coloursBack;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            if (studios_.advertisedSystem() == studios_.system() && advertised == Clock::time_point())
                advertised = Clock::now();
            const auto shown = strips();
            if (stripsBack == Clock::time_point() && shown.size() == tracks_.size())
                stripsBack = Clock::now();
            if (coloursBack == Clock::time_point() && showsSession(shown, tracks_))
                coloursBack = Clock::now();
            return advertised != Clock::time_point() && steadyLevelsRight(shown, tracks_) &&
                   showsSession(shown, tracks_);
        },
        20s))
        << "advertised " << (advertised != Clock::time_point()) << "; the bridge shows "
        << describe(strips());
    const auto againMs = millisecondsSince(advertised);
    const auto sinceRestart = [&](Clock::time_point t)
    { return std::chrono::duration_cast<std::chrono::milliseconds>(t - restarted).count(); };
    std::cout << "after the restart: advertised at " << sinceRestart(advertised) << " ms, strips back at "
              << sinceRestart(stripsBack) << " ms, in the session's colours at " << sinceRestart(coloursBack)
              << " ms" << std::endl;
    EXPECT_LE(againMs, 2000) << "metered again this long after the advertisement";
    EXPECT_TRUE(studios_.connected());
    // The bridge application reconnects on its own once-a-second round too; its trace is read
    // when it has ended.
    testing_support::pumpUntil([] { return false; }, 2500ms);
}
} // namespace
