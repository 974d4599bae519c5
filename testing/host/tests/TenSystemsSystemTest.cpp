// Ten plug-in systems and one bridge: each system a track host of its own (one instance of
// the built VST3 on one track of the demo session, its own home folder and so its own
// DeviceID), all found by the real avahi-daemon of the test network and connected by the
// bridge's client manager at once. When their instance lists come together, the bridge
// answers each with its meter types to every system, so each system gets a burst of commands
// before its own SendMeterData; every system's meters must move. Run inside the private test
// network (scripts/netns-run.sh); the track hosts need no display.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/Plugin.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRBonjourBrowser.h"
#include "metering/MeterTypes.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

constexpr int kSystems = 10;

struct TrackHostSystem
{
    testing_support::TempDirectory home;
    std::unique_ptr<ChildProgram> program;
};

bool moving(Device* system)
{
    if (system == nullptr || system->getPluginObjects().empty())
        return false;
    auto* source = system->getPluginObjects().front()->getLevelSource();
    return source != nullptr && source->getLevel(0, MeterTypes::kSamplePeak) > -100.0f;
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

TEST(TenSystemsSystemTest, EverySystemsMetersMoveOnTheBridge)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";

    std::vector<std::unique_ptr<TrackHostSystem>> systems;
    for (int i = 0; i < kSystems; ++i)
    {
        auto system = std::make_unique<TrackHostSystem>();
        ChildProgram::Options options;
        options.arguments = {"--tracks", "1"};
        options.environment["HOME"] = system->home.get().getFullPathName().toStdString();
        options.outputFile = system->home.file("host.txt").getFullPathName().toStdString();
        system->program = std::make_unique<ChildProgram>(TESSEL_TRACK_HOST_EXECUTABLE, options);
        ASSERT_TRUE(system->program->started());
        systems.push_back(std::move(system));
    }
    for (auto& system : systems)
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return system->program->output().find("loaded 1 tracks") != std::string::npos; }, 60s))
            << system->program->output();

    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    // The ten systems by their own identities: a system of an earlier test can stay listed
    // for a moment after its process ended, and would be silent on the bridge.
    std::set<DeviceID> own;
    for (auto& system : systems)
        own.insert(testing_support::deviceIDInHome(system->home.get()));
    ASSERT_EQ(own.size(), static_cast<size_t>(kSystems)) << "a track host stored no identity of its own";
    std::set<DeviceID> found;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            found.clear();
            for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
                if (!data.endpoints.empty() && own.count(id) != 0)
                    found.insert(id);
            return found.size() == own.size();
        },
        30s))
        << found.size() << " systems found: " << listing(mgr);
    for (const auto& id : found)
        config.addDevice(id, "");
    mgr.setConfiguration(&config);

    const bool allMoving = testing_support::pumpUntil(
        [&]
        {
            for (const auto& id : found)
                if (!moving(config.getDevice(id)))
                    return false;
            return true;
        },
        30s);
    std::string silent;
    for (const auto& id : found)
        if (!moving(config.getDevice(id)))
            silent += " " + config.getDevice(id)->getName() + " (" +
                      std::to_string(config.getDevice(id)->getPluginObjects().size()) + " plug-ins)";
    EXPECT_TRUE(allMoving) << "silent:" << silent;

    mgr.setConfiguration(nullptr);
    mgr.stop();
    for (auto& system : systems)
        system->program->terminate();
}
} // namespace
