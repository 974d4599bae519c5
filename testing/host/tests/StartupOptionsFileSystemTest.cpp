// The start-up options file of each program as a user could leave it in ~/Documents: one of
// 400 MB (sparse here: a well-formed file, then nothing but zeros) was read whole, and the
// helper, the plug-in in its host and the bridge each held its size in memory while they
// started. Now it is refused unread and said so: each program starts with its defaults, at the
// peak memory it has without such a file. Run inside the private test network
// (scripts/netns-run.sh); the bridge shows its window on the test's own display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "bridge/app/tests/GantryProcess.h"
#include "foundation/DeviceData.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/dnssd/DaemonConnection.h"
#include "testing/ChildProgram.h"
#include "testing/PrivateDisplay.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

// The peak resident memory of the process so far (VmHWM), in kB; -1 when it is not known.
long peakKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

ChildProgram::Options optionsFor(const juce::File& home)
{
    auto options = ChildProgram::Options::inHome(home.getFullPathName().toStdString());
    options.outputFile = home.getChildFile("output.txt").getFullPathName().toStdString();
    return options;
}

// What one program run gave: its peak memory once started and what it said.
struct Run
{
    long peakKb = -1;
    std::string output;
};

// Each program, started with the home folder and measured once it has started.
struct Program
{
    const char* name;
    const char* optionsFile;
    std::function<Run(const juce::File& home, std::string& failure)> run;
};

Run helperRun(const juce::File& home, std::string& failure)
{
    QVRBonjourBrowser browser;
    if (!browser.browse(QVRConstants::sHelperServiceType, dnssd::kInterfaceIndexLocalOnly))
    {
        failure = "no browse";
        return {};
    }
    testing_support::pumpFor(500ms);
    std::set<DeviceID> before;
    for (const auto& [id, data] : browser.getAvailableDevices())
        before.insert(id);
    auto options = optionsFor(home);
    options.environment["DISPLAY"] = testing_support::kNoDisplay;
    ChildProgram helper(TESSEL_HELPER_EXECUTABLE, options);
    // Started once it is advertised: its options were read long before.
    const bool advertised = testing_support::pumpUntil(
        [&]
        {
            for (const auto& [id, data] : browser.getAvailableDevices())
                if (before.count(id) == 0 && !data.endpoints.empty())
                    return true;
            return false;
        },
        20s);
    Run run{peakKilobytes(helper.pid()), helper.output()};
    if (!advertised)
        failure = "the helper was not advertised";
    helper.terminate();
    run.output = helper.output();
    return run;
}

Run trackHostRun(const juce::File& home, std::string& failure)
{
    auto options = optionsFor(home);
    options.arguments = {"--tracks", "1"};
    ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
    if (!testing_support::waitUntil(
            [&] { return host.output().find("loaded 1 tracks") != std::string::npos; }, 60s))
        failure = "the track host loaded no track";
    Run run{peakKilobytes(host.pid()), {}};
    host.terminate();
    run.output = host.output();
    return run;
}

Run bridgeRun(const juce::File& home, std::string& failure)
{
    home.getChildFile("Documents").createDirectory();
    testing_support::GantryProcess bridge(home);
    if (!bridge.waitUntilStarted())
        failure = "the bridge showed no window";
    Run run{peakKilobytes(bridge.pid()), {}};
    bridge.stopWith(SIGTERM);
    run.output = bridge.output();
    return run;
}

TEST(StartupOptionsFileSystemTest, AnOverLongOptionsFileCostsNoProgramAnyMemory)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    const Program programs[] = {
        {"helper", "TesselMeterHelperStartupOptions.xml", helperRun},
        {"plug-in in the track host", "TesselMeterStartupOptions.xml", trackHostRun},
        {"bridge", "TesselGantryStartupOptions.xml", bridgeRun},
    };
    constexpr off_t kHugeBytes = 400LL * 1024 * 1024;
    for (const auto& program : programs)
    {
        SCOPED_TRACE(program.name);
        std::string failure;
        testing_support::TempDirectory plainHome;
        const auto plain = program.run(plainHome.get(), failure);
        ASSERT_EQ(failure, "") << plain.output;

        testing_support::TempDirectory home;
        const auto file = home.get().getChildFile("Documents").getChildFile(program.optionsFile);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<StartupOptions>\n</StartupOptions>\n"));
        ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), kHugeBytes), 0);
        const auto huge = program.run(home.get(), failure);
        ASSERT_EQ(failure, "") << huge.output;

        std::cout << program.name << ": peak " << plain.peakKb / 1024.0 << " MB without an options file, "
                  << huge.peakKb / 1024.0 << " MB with one of 400 MB" << std::endl;
        ASSERT_GT(plain.peakKb, 0);
        EXPECT_LT(huge.peakKb, plain.peakKb + 32 * 1024) << huge.output;
        EXPECT_NE(huge.output.find(std::string(program.optionsFile) + " is too large (more than 8 MB)"),
                  std::string::npos)
            << huge.output;
    }
}
} // namespace
