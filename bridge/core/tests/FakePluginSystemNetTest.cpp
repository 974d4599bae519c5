// The client manager against the shared fake plug-in system, found through the test
// network's real avahi-daemon: it connects, completes the handshake the fake answers, meters
// the fake's stream, and keeps doing so while another system impersonates it and sends
// garbage.
#include <gtest/gtest.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRCommands.h"
#include "testing/FakePluginSystem.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::FakePluginSystem;

FakePluginSystem::Options named(const std::string& name)
{
    FakePluginSystem::Options options;
    options.name = name;
    return options;
}

TEST(FakePluginSystemNetTest, aDiscoveredSystemIsMeteredWhileAnotherImpersonatesIt)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    FakePluginSystem studio(named("Studio"));
    FakePluginSystem impostor(named("Impostor"));
    FakePluginSystem::Instance kick;
    kick.name = "Kick";
    studio.setInstances({kick});
    ASSERT_TRUE(studio.advertise(0xFFFFFFFFu, "Studio"));
    ASSERT_TRUE(impostor.advertise(0xFFFFFFFFu, "Impostor"));

    model_test::SettingsFile settingsFile;
    settingsFile.set(BridgeClientSettingKeys::sIPAddress, "127.0.0.1"); // browse this machine only
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    config.addDevice(studio.id(), "");
    config.addDevice(impostor.id(), "");
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    mgr.setConfiguration(&config); // connects now, or once a second when the advertisement is in

    studio.setMeterLevel(-12.0f);
    studio.startMeterData(std::chrono::milliseconds(10));
    auto level = [&]
    {
        auto* plugin = config.getPlugin(kick.id);
        return plugin != nullptr ? plugin->getLevelSource()->getLevel(0, 2) : -999.0f;
    };
    ASSERT_TRUE(testing_support::pumpUntil([&] { return level() == -12.0f; }, 10s)) << level();
    EXPECT_EQ(config.getDevice(studio.id())->getName(), "Studio");
    ASSERT_TRUE(impostor.waitForBridges(1));

    // The impostor wipes the studio's list, renames it and sends garbage.
    UpdatePlugins wipe;
    wipe.deviceID_ = studio.id();
    impostor.send(wipe);
    UpdateDeviceInfo rename;
    rename.deviceID_ = studio.id();
    rename.name_ = "Hijacked";
    impostor.send(rename);
    impostor.sendBogusHeader(UpdateMeterData::kCommandType, 40, std::vector<char>(40, '\xFF'));
    impostor.sendTruncated(wipe, 50);
    ASSERT_TRUE(impostor.flush());

    studio.setMeterLevel(-30.0f);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return level() == -30.0f; }, 10s)) << level();
    EXPECT_GE(mgr.refusedCommandCount(), 2u);
    EXPECT_EQ(config.getDevice(studio.id())->getName(), "Studio");
    EXPECT_NE(config.getPlugin(kick.id), nullptr);

    studio.stopMeterData();
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace
