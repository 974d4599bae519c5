// The client manager against scripted plug-in systems on loopback: the meter-stream
// handshake in its order, meter data reaching the level sources, commands naming another
// system refused, garbage from one peer leaving the others metered, the name matching of
// a template, and reconnection and stripping of systems that go away.

#include <gtest/gtest.h>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"

using namespace mgr_test;
using model_test::ModelRig;

namespace
{
struct ManagerRig
{
    explicit ManagerRig(const char* extension = ".qvrcfg")
        : config(nullptr, extension, settingsFile.settings),
          mgr(settingsFile.settings, [table = table] { return std::make_unique<FakeBrowser>(table); })
    {
    }
    ~ManagerRig()
    {
        mgr.setConfiguration(nullptr);
        mgr.stop();
    }

    float level(const PluginID& id, int channel = 0)
    {
        auto* plugin = config.getPlugin(id);
        return plugin != nullptr ? plugin->getLevelSource()->getLevel(channel, 2) : -999.0f;
    }

    model_test::SettingsFile settingsFile;
    std::shared_ptr<FakeBrowser::Table> table = std::make_shared<FakeBrowser::Table>();
    Configuration config;
    BridgeClientMgr mgr;
};

PluginID plug(int n)
{
    return ModelRig::pluginId(n);
}

class BridgeClientMgrNetTest : public ::testing::Test
{
protected:
    BridgeClientMgrNetTest()
    {
        a.advertiseIn(*rig.table);
        b.advertiseIn(*rig.table);
        rig.config.addDevice(a.id(), "");
        rig.config.addDevice(b.id(), "");
        rig.mgr.start();
        rig.mgr.setConfiguration(&rig.config);
    }

    // Connects a system and completes its handshake with one plug-in list.
    void bringUp(FakeSystem& system, const std::vector<std::pair<PluginID, std::string>>& plugins)
    {
        ASSERT_TRUE(system.accept());
        ASSERT_TRUE(system.send(*deviceInfo(system.id(), system.name())));
        ASSERT_TRUE(system.send(*pluginList(system.id(), plugins)));
        ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getPlugin(plugins.front().first) != nullptr; }));
        system.readUntil(SendMeterData::kCommandType,
                         [](const Command& c) { return static_cast<const SendMeterData&>(c).sendMeterData_ == 1; });
    }

    ManagerRig rig;
    FakeSystem a{ModelRig::deviceId(1), "Studio A"};
    FakeSystem b{ModelRig::deviceId(2), "Studio B"};
};

TEST_F(BridgeClientMgrNetTest, theHandshakeRunsInOrderAndNoMeterDataLandsBeforeThePluginList)
{
    ASSERT_TRUE(a.accept());
    auto first = a.next();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->commandType_, UpdateDeviceInfo::kCommandType);
    const auto& info = static_cast<const UpdateDeviceInfo&>(*first);
    EXPECT_EQ(info.deviceID_, rig.mgr.getDeviceID());
    EXPECT_EQ(info.name_.str(), "Bridge");
    auto second = a.next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->commandType_, UpdateMeasureMeterTypes::kCommandType);
    EXPECT_EQ(static_cast<const UpdateMeasureMeterTypes&>(*second).meterTypes_, 2u);

    // Meter data before any plug-in list: the system is not listed, and nothing is queued.
    ASSERT_TRUE(a.send(*deviceInfo(a.id(), a.name())));
    ASSERT_TRUE(a.send(*meterFrame(a.id(), {plug(1)}, -6.0f)));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getDevice(a.id())->getName() == "Studio A"; }));
    EXPECT_FALSE(rig.mgr.acceptsMeterData());

    ASSERT_TRUE(a.send(*pluginList(a.id(), {{plug(1), "Kick"}, {plug(2), "Snare"}})));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getPlugin(plug(2)) != nullptr; }));
    EXPECT_FLOAT_EQ(rig.level(plug(1)), -100.0f) << "the early frame was never applied";

    std::vector<std::pair<unsigned short, int>> sent; // type, stream flag
    for (int i = 0; i < 12 && (sent.empty() || sent.back() != std::make_pair(SendMeterData::kCommandType, 1)); ++i)
    {
        auto command = a.next();
        ASSERT_NE(command, nullptr);
        int flag = -1;
        if (command->commandType_ == SendMeterData::kCommandType)
            flag = static_cast<const SendMeterData&>(*command).sendMeterData_;
        sent.emplace_back(command->commandType_, flag);
    }
    // Another system's connection re-sends the meter types to every client first.
    while (!sent.empty() && sent.front().first != SendMeterData::kCommandType)
        sent.erase(sent.begin());
    const std::vector<std::pair<unsigned short, int>> expected = {
        {SendMeterData::kCommandType, 0}, {UpdateMeasureMeterTypes::kCommandType, -1}, {SendMeterData::kCommandType, 1}};
    EXPECT_EQ(sent, expected);

    ASSERT_TRUE(a.send(*meterFrame(a.id(), {plug(1), plug(2)}, -6.0f)));
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.level(plug(2), 1) == -6.0f; }));
    EXPECT_FLOAT_EQ(rig.level(plug(1), 0), -6.0f);
}

TEST_F(BridgeClientMgrNetTest, aPeerNamingAnotherSystemOrSendingGarbageLeavesTheOthersMetered)
{
    bringUp(a, {{plug(1), "Kick"}});
    bringUp(b, {{plug(5), "Vox"}});

    // B claims to be A: an empty plug-in list and meter data for A's plug-in.
    ASSERT_TRUE(b.send(*pluginList(a.id(), {})));
    ASSERT_TRUE(b.send(*meterFrame(a.id(), {plug(1)}, 20.0f, 1)));
    ASSERT_TRUE(b.send(*deviceInfo(a.id(), "Hijacked")));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return rig.mgr.refusedCommandCount() == 3; }));
    EXPECT_NE(rig.config.getPlugin(plug(1)), nullptr);
    EXPECT_EQ(rig.config.getDevice(a.id())->getName(), "Studio A");
    EXPECT_FLOAT_EQ(rig.level(plug(1)), -100.0f);

    // Garbage from B: an unknown id, a body that ends early, a header promising more than
    // the largest message, then the connection closed mid-message.
    ASSERT_TRUE(b.sendRaw(tcp_test::message(999, 8, std::vector<char>(8, 'x'))));
    ASSERT_TRUE(b.sendRaw(tcp_test::message(UpdatePlugins::kCommandType, 3, {1, 2, 3})));
    ASSERT_TRUE(b.sendRaw(tcp_test::message(UpdateMeterData::kCommandType, 0xFFFF, std::vector<char>(100, 0x7F))));
    b.close();

    for (float value : {-12.0f, -18.0f})
    {
        ASSERT_TRUE(a.send(*meterFrame(a.id(), {plug(1)}, value)));
        EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.level(plug(1)) == value; })) << value;
    }
    EXPECT_NE(rig.config.getPlugin(plug(5)), nullptr) << "a lost system keeps its plug-ins while advertised";
}

TEST_F(BridgeClientMgrNetTest, aLatencyProbeIsAnsweredToItsSenderOnly)
{
    bringUp(a, {{plug(1), "Kick"}});
    bringUp(b, {{plug(5), "Vox"}});
    SystemLatencyCheck probe;
    probe.counter_ = 7;
    probe.timeMs_ = 1234;
    ASSERT_TRUE(a.send(probe));
    ASSERT_TRUE(b.send(*meterFrame(b.id(), {plug(5)}, -3.0f)));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return rig.level(plug(5)) == -3.0f; }));

    auto types = a.readUntil(SystemLatencyCheckResponse::kCommandType);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), SystemLatencyCheckResponse::kCommandType);
    auto other = b.next(300ms);
    EXPECT_TRUE(other == nullptr || other->commandType_ != SystemLatencyCheckResponse::kCommandType);
}

TEST_F(BridgeClientMgrNetTest, aLostSystemReconnectsWhenAdvertisedAndIsStrippedWhenNot)
{
    bringUp(a, {{plug(1), "Kick"}, {plug(2), "Snare"}});
    auto hasClient = [&] {
        const auto ids = rig.mgr.getConnectedDevices();
        return std::find(ids.begin(), ids.end(), a.id()) != ids.end();
    };
    a.close(); // the host goes away but stays advertised
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return !hasClient(); }));
    ASSERT_TRUE(pumpUntil(rig.mgr, hasClient, 3000ms)) << "reconnected within about a second";
    ASSERT_TRUE(a.accept());
    ASSERT_TRUE(a.next() != nullptr);
    EXPECT_NE(rig.config.getPlugin(plug(1)), nullptr);

    {
        std::lock_guard<std::mutex> lock(rig.table->mutex);
        rig.table->devices.erase(a.id());
    }
    a.close();
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getPlugin(plug(1)) == nullptr; }, 5000ms));
    EXPECT_EQ(rig.config.getPlugin(plug(2)), nullptr);
    EXPECT_NE(rig.config.getDevice(a.id()), nullptr) << "the system itself stays";
}
} // namespace
