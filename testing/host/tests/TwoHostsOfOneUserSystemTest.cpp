// Two hosts of one user at once, each a plug-in system of its own: the track host with three
// tracks of the built VST3 and jalv (its console form, beside a JACK server of the test's own)
// with the built LV2, both under one home folder and so one device settings file. The first
// to start keeps the stored DeviceID; the second takes one of its own and keeps it when it is
// started again. The bridge's own client manager and model list both systems, each with its
// own instances. Run inside the private test network (scripts/netns-run.sh); no display.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "bridge/audiodevice/tests/JackTestServer.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/Device.h"
#include "bridge/core/Plugin.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRBonjourBrowser.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

constexpr const char* kPluginUri = "http://corvane-audio.invalid/plugins/sprig-meter";

// The id the second system of the user keeps in its slot's file; null until it has one.
DeviceID secondSystemID(const juce::File& home)
{
    const auto file = home.getChildFile(".Tessel-Meter/Tessel-Meter.system-2.lock");
    return DeviceID::fromString(file.loadFileAsString().trim().toStdString());
}

std::string listing(BridgeClientMgr& mgr)
{
    std::string text;
    for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
    {
        text += "\n  " + id.toString() + " " + data.name + ":";
        for (const auto& [address, port] : data.endpoints)
            text += " " + address + ":" + std::to_string(port);
    }
    return text;
}

std::string instances(Device* system)
{
    if (system == nullptr)
        return "(not in the model)";
    std::string text;
    for (const auto& plugin : system->getPluginObjects())
        text += "[" + plugin->getName() + "] ";
    return text.empty() ? "(no instances)" : text;
}

class TwoHostsOfOneUserSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!juce::File("/usr/bin/jalv").existsAsFile())
            GTEST_SKIP() << "jalv is not installed (scripts/install-deps.sh installs it)";
        jack_ = std::make_unique<testing_support::JackTestServer>();
        ASSERT_TRUE(jack_->ready()) << jack_->output();
    }

    std::unique_ptr<ChildProgram> startTrackHost()
    {
        ChildProgram::Options options;
        options.arguments = {"--tracks", "3"};
        options.environment["HOME"] = home_.get().getFullPathName().toStdString();
        options.outputFile = home_.file("host.txt").getFullPathName().toStdString();
        auto host = std::make_unique<ChildProgram>(TESSEL_TRACK_HOST_EXECUTABLE, options);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return host->output().find("loaded 3 tracks") != std::string::npos; }, 60s))
            << host->output();
        return host;
    }

    std::unique_ptr<ChildProgram> startJalv()
    {
        ChildProgram::Options options;
        options.arguments = {kPluginUri};
        options.environment["HOME"] = home_.get().getFullPathName().toStdString();
        options.environment["LV2_PATH"] =
            juce::File(TESSEL_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString();
        options.environment["JACK_DEFAULT_SERVER"] = jack_->name();
        options.environment["DISPLAY"] = std::nullopt;
        options.outputFile = home_.file("jalv.txt").getFullPathName().toStdString();
        options.pipeInput = true; // its command prompt waits instead of ending on end of input
        return std::make_unique<ChildProgram>("/usr/bin/jalv", options);
    }

    testing_support::TempDirectory home_;
    std::unique_ptr<testing_support::JackTestServer> jack_;
};

TEST_F(TwoHostsOfOneUserSystemTest, EachHostIsASystemOfItsOwnOnTheBridgeAndTheSecondKeepsItsID)
{
    auto trackHost = startTrackHost();
    const auto first = testing_support::deviceIDInHome(home_.get());
    ASSERT_FALSE(first.isNull()) << "the track host stored no DeviceID";

    auto jalv = startJalv();
    DeviceID second;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            second = secondSystemID(home_.get());
            return !second.isNull();
        },
        30s))
        << "jalv's system took no id of its own\n"
        << jalv->output();
    EXPECT_NE(second, first);
    EXPECT_EQ(testing_support::deviceIDInHome(home_.get()), first) << "the stored id must stay the first's";

    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    const auto bothListed = [&]
    {
        const auto devices = mgr.getBrowser()->getAvailableDevices();
        const auto a = devices.find(first);
        const auto b = devices.find(second);
        return a != devices.end() && !a->second.endpoints.empty() && b != devices.end() &&
               !b->second.endpoints.empty();
    };
    ASSERT_TRUE(testing_support::pumpUntil(bothListed, 30s)) << listing(mgr);
    config.addDevice(first, "");
    config.addDevice(second, "");
    mgr.setConfiguration(&config);

    const auto ownInstances = [&](size_t trackHostInstances, size_t jalvInstances)
    {
        auto* a = config.getDevice(first);
        auto* b = config.getDevice(second);
        return a != nullptr && b != nullptr && a->getPluginObjects().size() == trackHostInstances &&
               b->getPluginObjects().size() == jalvInstances;
    };
    EXPECT_TRUE(testing_support::pumpUntil([&] { return ownInstances(3, 1); }, 30s))
        << "track host: " << instances(config.getDevice(first))
        << "\njalv: " << instances(config.getDevice(second)) << listing(mgr);
    std::cout << "the bridge lists " << first.toString() << ": " << instances(config.getDevice(first))
              << "and " << second.toString() << ": " << instances(config.getDevice(second)) << std::endl;

    // jalv started again while the track host runs: the same second system, found again.
    jalv->terminate();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return ownInstances(3, 0) || !bothListed(); }, 20s))
        << "jalv's instance stayed on the bridge: " << instances(config.getDevice(second));
    const auto restarted = std::chrono::steady_clock::now();
    jalv = startJalv();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return bothListed() && ownInstances(3, 1); }, 30s))
        << "track host: " << instances(config.getDevice(first))
        << "\njalv: " << instances(config.getDevice(second)) << listing(mgr) << "\n"
        << jalv->output();
    std::cout << "restarted jalv back on the bridge as " << second.toString() << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       restarted)
                     .count()
              << " ms" << std::endl;
    EXPECT_EQ(secondSystemID(home_.get()), second);
    EXPECT_EQ(testing_support::deviceIDInHome(home_.get()), first);

    mgr.setConfiguration(nullptr);
    mgr.stop();
    jalv->terminate();
    trackHost->terminate();
}
} // namespace
