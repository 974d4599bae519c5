// The whole system on two studio machines, the road of scripts/run.sh. Run by
// scripts/two-machines-run.sh: in studio B (the bridge machine) this test starts, inside
// studio A's network namespace, the PTSL stand-in with the demo session, the helper and the
// track host playing every track into its own instance of the built VST3; in studio B it starts
// the bridge application and runs the bridge's own client manager and model, which it reads.
// In studio A the binary has nothing to do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/app/Settings.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/Device.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/host/BridgeReading.h"
#include "testing/host/DemoSession.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProgram;

const char* const kStudioA = "10.78.0.1";

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool hasSanitizerReport(const std::string& output)
{
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
}

// The session as the bridge should show it: every track in order, with its colour.
std::string describe(const std::vector<BridgeReading::Strip>& strips)
{
    std::ostringstream text;
    for (const auto& strip : strips)
        text << "[" << strip.name << " " << BridgeReading::colourText(strip.colour) << " " << strip.samplePeakDb
             << " dB] ";
    return strips.empty() ? "(no strips)" : text.str();
}

bool showsSession(const std::vector<BridgeReading::Strip>& strips, const std::vector<demo_session::Track>& tracks)
{
    if (strips.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (strips[i].name != tracks[i].name || BridgeReading::colourText(strips[i].colour) != tracks[i].colour)
            return false;
    return true;
}

// Every steady track within 0.1 dB of its signal's peak, silence at -100.
bool steadyLevelsRight(const std::vector<BridgeReading::Strip>& strips, const std::vector<demo_session::Track>& tracks)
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
        if (env("TESSEL_STUDIO_ROLE") != "bridge")
            GTEST_SKIP() << "runs in studio B of scripts/two-machines-run.sh";
        ASSERT_TRUE(testing_support::waitUntil([] { return juce::File(env("TESSEL_STUDIO_A_READY")).exists(); }, 20s))
            << "studio A's daemons did not come up";
        QVRColours::initMeterColors();

        // Studio A: Pro Tools' stand-in with the session, the helper, the host.
        homeA_.get().getChildFile("Documents").createDirectory();
        standIn_ = inStudioA(TESSEL_PTSL_STANDIN_EXECUTABLE, {"127.0.0.1:31416"}, "standin.txt", true);
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return standIn_->output().find("listening") != std::string::npos; }, 10s))
            << standIn_->output();
        for (const auto& line : demo_session::standInScript())
            ASSERT_TRUE(standIn_->sendLine(line));
        helper_ = inStudioA(TESSEL_HELPER_EXECUTABLE, {}, "helper.txt", false);
        startHost();

        // Studio B: the bridge application and the bridge this test reads.
        mgr_.start();
        ASSERT_NE(mgr_.getBrowser(), nullptr);
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !(system_ = advertisedSystem()).isNull(); }, 30s))
            << "studio A's plug-in system was not discovered at " << kStudioA << "; host: " << host_->output();
        startGantry();
        configuration_.addDevice(system_, "");
        mgr_.setConfiguration(&configuration_);
    }

    void TearDown() override
    {
        if (env("TESSEL_STUDIO_ROLE") != "bridge")
            return;
        mgr_.setConfiguration(nullptr);
        mgr_.stop();
        // Every program ends in order on SIGTERM and leaves no sanitizer report behind.
        if (gantry_ != nullptr)
        {
            ::kill(gantry_->pid(), SIGTERM);
            const auto status = gantry_->waitForExit(15s);
            ASSERT_TRUE(status.has_value()) << "the bridge application did not end";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "bridge status " << *status;
            // The application itself connected to the system it remembered, each time it came.
            const auto trace =
                homeB_.get().getChildFile("Documents/TesselGantry.out").loadFileAsString().toStdString();
            size_t connections = 0;
            const auto line = "BridgeClientMgr::notifiy_connected " + system_.toString();
            for (auto at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
                ++connections;
            EXPECT_GE(connections, gantryConnections_) << "the bridge application's trace:\n" << trace;
        }
        if (host_ != nullptr && host_->running())
        {
            ::kill(host_->pid(), SIGTERM);
            const auto status = host_->waitForExit(15s);
            ASSERT_TRUE(status.has_value()) << "the track host did not end";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "host status " << *status;
        }
        for (auto* program : {standIn_.get(), helper_.get(), host_.get(), gantry_.get(), display_.get()})
            if (program != nullptr)
            {
                program->terminate();
                EXPECT_FALSE(hasSanitizerReport(program->output())) << program->output();
            }
        for (const auto& output : earlierOutputs_)
            EXPECT_FALSE(hasSanitizerReport(output)) << output;
    }

    std::unique_ptr<ChildProgram> inStudioA(const std::string& path, std::vector<std::string> arguments,
                                            const std::string& outputName, bool pipeInput)
    {
        ChildProgram::Options options;
        options.arguments = {"--net=" + env("TESSEL_STUDIO_A_NETNS"), "--", path};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment["HOME"] = homeA_.get().getFullPathName().toStdString();
        options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = env("TESSEL_STUDIO_A_BUS");
        options.outputFile = homeA_.file(outputName).getFullPathName().toStdString();
        options.pipeInput = pipeInput;
        auto program = std::make_unique<ChildProgram>("nsenter", options);
        EXPECT_TRUE(program->started()) << path;
        return program;
    }

    void startHost()
    {
        if (host_ != nullptr)
            earlierOutputs_.push_back(host_->output());
        host_.reset();
        host_ = inStudioA(TESSEL_TRACK_HOST_EXECUTABLE, {"--follow-track-colours"},
                          "host-" + std::to_string(++hostRuns_) + ".txt", true);
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return host_->output().find("loaded 8 tracks") != std::string::npos || !host_->running(); }, 30s));
        ASSERT_TRUE(host_->running()) << host_->output();
    }

    // The bridge application, which finds the system in its remembered systems at start.
    void startGantry()
    {
        ChildProgram::Options options;
        if (env("DISPLAY").empty())
        {
            ChildProgram::Options xvfb;
            xvfb.arguments = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
            xvfb.outputFile = homeB_.file("xvfb.txt").getFullPathName().toStdString();
            display_ = std::make_unique<ChildProgram>("Xvfb", xvfb);
            std::string number;
            ASSERT_TRUE(testing_support::waitUntil(
                [&]
                {
                    std::istringstream lines(display_->output());
                    for (std::string line; std::getline(lines, line);)
                        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                            number = line;
                    return !number.empty();
                },
                10s))
                << display_->output();
            options.environment["DISPLAY"] = ":" + number;
        }
        options.environment["HOME"] = homeB_.get().getFullPathName().toStdString();
        options.outputFile = homeB_.file("gantry.txt").getFullPathName().toStdString();
        homeB_.get().getChildFile("Documents").createDirectory();
        // Everything traced (plain "\n": the reader keeps a CR as part of the word).
        homeB_.get().getChildFile("Documents/TesselGantry.config")
            .replaceWithText("kCategory_Always@kPriority_Low\n", false, false, "\n");
        {
            Settings gantrySettings(homeB_.get().getChildFile(".Gantry/Gantry.settings"));
            RememberedSystems::remember(gantrySettings, system_, "Sprig Meter");
        }
        gantry_ = std::make_unique<ChildProgram>(TESSEL_GANTRY_EXECUTABLE, options);
        ASSERT_TRUE(gantry_->started());
    }

    DeviceID advertisedSystem() const
    {
        for (const auto& [id, data] : mgr_.getBrowser()->getAvailableDevices())
            for (const auto& endpoint : data.endpoints)
                if (endpoint.first == kStudioA)
                    return id;
        return {};
    }

    std::vector<BridgeReading::Strip> strips() const { return BridgeReading::read(configuration_, system_); }

    bool connected() const
    {
        for (const auto& id : mgr_.getConnectedDevices())
            if (id == system_)
                return true;
        return false;
    }

    const std::vector<demo_session::Track>& tracks_ = demo_session::tracks();
    testing_support::TempDirectory homeA_;
    testing_support::TempDirectory homeB_;
    std::unique_ptr<ChildProgram> standIn_;
    std::unique_ptr<ChildProgram> helper_;
    std::unique_ptr<ChildProgram> host_;
    std::unique_ptr<ChildProgram> display_;
    std::unique_ptr<ChildProgram> gantry_;
    std::vector<std::string> earlierOutputs_;
    int hostRuns_ = 0;
    size_t gantryConnections_ = 1;
    model_test::SettingsFile settingsFile_;
    ConfigurationBasic configuration_{nullptr, ".qvrcfg", settingsFile_.settings};
    BridgeClientMgr mgr_{settingsFile_.settings};
    DeviceID system_;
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
    ASSERT_TRUE(standIn_->sendLine("rename 3 Organ"));
    ASSERT_TRUE(host_->sendLine("rename 3 Organ"));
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

    ASSERT_TRUE(host_->kill());
    const auto killed = Clock::now();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !connected() && strips().empty(); }, 20s))
        << "connected " << connected() << "; the bridge shows " << describe(strips());
    std::cout << "offline at the bridge " << millisecondsSince(killed) << " ms after the kill" << std::endl;
    EXPECT_NE(configuration_.getDevice(system_), nullptr) << "the system stays in the configuration";

    startHost();
    // The new process advertises the same system again; from then on 2 s at most.
    Clock::time_point advertised;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            if (advertisedSystem() == system_ && advertised == Clock::time_point())
                advertised = Clock::now();
            return advertised != Clock::time_point() && steadyLevelsRight(strips(), tracks_) &&
                   showsSession(strips(), tracks_);
        },
        20s))
        << "advertised " << (advertised != Clock::time_point()) << "; the bridge shows " << describe(strips());
    const auto againMs = millisecondsSince(advertised);
    std::cout << "metered again " << againMs << " ms after the advertisement" << std::endl;
    EXPECT_LE(againMs, 2000) << "metered again this long after the advertisement";
    EXPECT_TRUE(connected());
    gantryConnections_ = 2;
}
} // namespace
