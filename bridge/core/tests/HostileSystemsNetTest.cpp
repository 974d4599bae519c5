// The client manager beside hostile plug-in systems: an impostor advertising a known
// system's DeviceID from another address, and a system that accepts and never answers.
// A real system (eight instances whose level the test steps between -3 and -100 dB) runs
// beside each attack, and the bridge's received levels must keep following it.

#include <gtest/gtest.h>

#include <cmath>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "testing/FakePluginSystem.h"
#include "testing/HostilePluginSystem.h"
#include "testing/TestSupport.h"

using namespace mgr_test;
using testing_support::FakePluginSystem;
using testing_support::HostilePluginSystem;

namespace
{
constexpr const char kRealAddress[] = "127.0.0.2";

std::vector<FakePluginSystem::Instance> eightTracks()
{
    std::vector<FakePluginSystem::Instance> tracks(8);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].name = "Track " + std::to_string(i + 1);
    return tracks;
}

std::unique_ptr<FakePluginSystem> startSystem(const DeviceID& id, const std::string& name,
                                              const std::vector<FakePluginSystem::Instance>& tracks)
{
    FakePluginSystem::Options options;
    options.id = id;
    options.name = name;
    options.address = kRealAddress;
    auto system = std::make_unique<FakePluginSystem>(std::move(options));
    system->setInstances(tracks);
    system->startMeterData(std::chrono::milliseconds(10));
    return system;
}

class HostileSystemsNetTest : public ::testing::Test
{
protected:
    HostileSystemsNetTest()
    {
        BridgeClientMgr::ConnectionTimes times;
        times.handshake = 400ms;
        times.retryBase = 100ms;
        times.retryCap = 400ms;
        times.addressLoyalty = 60s;
        mgr.setConnectionTimes(times);
    }
    ~HostileSystemsNetTest() override
    {
        mgr.setConfiguration(nullptr);
        mgr.stop();
    }

    void advertise(const DeviceID& id, const std::string& name,
                   std::set<BonjourDeviceData::Endpoint> endpoints)
    {
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[id] = BonjourDeviceData{name, 4, true, std::move(endpoints)};
    }

    void startBridge(const std::vector<DeviceID>& systems)
    {
        for (const auto& id : systems)
            config.addDevice(id, "");
        mgr.start();
        mgr.setConfiguration(&config);
    }

    // The real system's level stepped to dB: every track at the bridge shows it.
    bool follows(FakePluginSystem& system, float dB)
    {
        system.setMeterLevel(dB);
        return pumpUntil(
            mgr,
            [&]
            {
                for (const auto& track : tracks)
                {
                    auto* plugin = config.getPlugin(track.id);
                    if (plugin == nullptr || std::abs(plugin->getLevelSource()->getLevel(0, 2) - dB) > 0.01f)
                        return false;
                }
                return true;
            },
            10s);
    }

    void expectFollowing(FakePluginSystem& system, const char* when)
    {
        EXPECT_TRUE(follows(system, -3.0f)) << when;
        EXPECT_TRUE(follows(system, -100.0f)) << when;
    }

    // Runs the manager's timer for a while.
    void pumpFor(std::chrono::milliseconds time)
    {
        pumpUntil(
            mgr, [] { return false; }, time);
    }

    model_test::SettingsFile settingsFile;
    std::shared_ptr<FakeBrowser::Table> table = std::make_shared<FakeBrowser::Table>();
    Configuration config{nullptr, ".qvrcfg", settingsFile.settings};
    BridgeClientMgr mgr{settingsFile.settings,
                        [table = table] { return std::make_unique<FakeBrowser>(table); }};
    const DeviceID realId = DeviceID::createRandom();
    const std::vector<FakePluginSystem::Instance> tracks = eightTracks();
};

// An impostor advertises the real system's DeviceID from an address that sorts first, and
// the real system restarts (new port, same address). The bridge goes back to the address it
// knows the system at: the impostor is never taken for it, and the meters follow the real one.
TEST_F(HostileSystemsNetTest, anImpostorOfAKnownSystemIsNotFollowed)
{
    auto real = startSystem(realId, "Studio A", tracks);
    advertise(realId, "Studio A", {{kRealAddress, real->port()}});
    startBridge({realId});
    expectFollowing(*real, "before the attack");

    auto impostor = HostilePluginSystem::impostor(realId, "Studio A", "127.0.0.1", tracks, -40.0f);
    const uint16_t oldPort = real->port();
    advertise(realId, "Studio A", {{"127.0.0.1", impostor->port()}, {kRealAddress, oldPort}});

    real.reset(); // the restart: connections end, the old port refuses
    pumpFor(1500ms);
    real = startSystem(realId, "Studio A", tracks);
    advertise(realId, "Studio A", {{"127.0.0.1", impostor->port()}, {kRealAddress, real->port()}});

    expectFollowing(*real, "after the restart, the impostor advertised");
    EXPECT_EQ(impostor->bridgesFooled(), 0u);
}

// A system that accepts and never answers is given up after the handshake time and tried
// again, with growing waits; once it answers, it is metered. The real system beside it is
// metered throughout.
TEST_F(HostileSystemsNetTest, aSystemThatNeverAnswersIsGivenUpAndRetried)
{
    auto real = startSystem(realId, "Studio A", tracks);
    const DeviceID silentId = DeviceID::createRandom();
    auto silent = HostilePluginSystem::silent(silentId, "127.0.0.3");
    advertise(realId, "Studio A", {{kRealAddress, real->port()}});
    advertise(silentId, "Studio S", {{silent->address(), silent->port()}});
    startBridge({realId, silentId});

    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return silent->connectionsSeen() >= 3; }, 15s))
        << silent->connectionsSeen() << " connections";
    expectFollowing(*real, "while the silent system is retried");

    FakePluginSystem::Instance answered;
    answered.name = "Late";
    silent->system().setInstances({answered});
    silent->system().setAnswerHandshake(true);
    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return config.getPlugin(answered.id) != nullptr; }, 15s));
    expectFollowing(*real, "after the silent system answered");
}
} // namespace
