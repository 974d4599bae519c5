// The client manager against scripted plug-in systems on loopback: the meter-stream
// handshake in its order, meter data reaching the level sources, commands naming another
// system refused, garbage from one peer leaving the others metered, the name matching of
// a template, and reconnection and stripping of systems that go away.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"

using namespace mgr_test;
using model_test::ModelRig;

namespace
{
struct ManagerRig
{
    explicit ManagerRig(bool isTemplate = false)
        : document(isTemplate ? std::make_unique<ConfigurationTemplate>(nullptr, ".qvrtmp", settingsFile.settings)
                              : std::make_unique<Configuration>(nullptr, ".qvrcfg", settingsFile.settings)),
          config(*document),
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
    std::unique_ptr<Configuration> document;
    Configuration& config;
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
    auto first = whilePumping(rig.mgr, [&] { return a.next(); });
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->commandType_, UpdateDeviceInfo::kCommandType);
    const auto& info = static_cast<const UpdateDeviceInfo&>(*first);
    EXPECT_EQ(info.deviceID_, rig.mgr.getDeviceID());
    EXPECT_EQ(info.name_.str(), "Bridge");
    auto second = whilePumping(rig.mgr, [&] { return a.next(); });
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

namespace
{
// The zoom (9) or collapse (23) updates among the next messages a system reads, up to the
// one for `last` (plug-in, flag), as "<plug-in number>=<flag>" in order.
std::vector<std::string> flagUpdates(FakeSystem& system, unsigned short type, const PluginID& last,
                                     int lastFlag)
{
    std::vector<std::string> seen;
    auto note = [&](const Command& c)
    {
        PluginID id;
        int flag = 0;
        if (type == UpdateZoomMeter::kCommandType)
        {
            id = static_cast<const UpdateZoomMeter&>(c).pluginID_;
            flag = static_cast<const UpdateZoomMeter&>(c).zoom_;
        }
        else
        {
            id = static_cast<const UpdateCollapseMeter&>(c).pluginID_;
            flag = static_cast<const UpdateCollapseMeter&>(c).collapsed_;
        }
        int n = 0;
        for (int i = 1; i <= 9; ++i)
            if (id == plug(i))
                n = i;
        seen.push_back(std::to_string(n) + "=" + std::to_string(flag));
        return id == last && flag == lastFlag;
    };
    system.readUntil(type, note);
    return seen;
}
} // namespace

// The engineer's zoom and collapse of a plug-in (its node's properties) reach the plug-in's
// own system only, with its ids; while the configuration rebuilds plug-ins nothing is sent.
TEST_F(BridgeClientMgrNetTest, zoomAndCollapseInTheTreeReachTheirSystemButNotWhileUpdating)
{
    bringUp(a, {{plug(1), "Kick"}, {plug(2), "Snare"}});
    bringUp(b, {{plug(5), "Vox"}});
    auto node = [&](int n) { return rig.config.getPlugin(plug(n))->getTree(); };

    node(1).setProperty(Ids::pluginZoom, true, nullptr);
    node(5).setProperty(Ids::pluginCollapsed, true, nullptr);
    EXPECT_EQ(flagUpdates(a, UpdateZoomMeter::kCommandType, plug(1), 1), (std::vector<std::string>{"1=1"}));
    EXPECT_EQ(flagUpdates(b, UpdateCollapseMeter::kCommandType, plug(5), 1),
              (std::vector<std::string>{"5=1"}));

    rig.config.updatingPlugins_ = true;
    node(1).setProperty(Ids::pluginZoom, false, nullptr);
    node(2).setProperty(Ids::pluginCollapsed, true, nullptr);
    rig.config.updatingPlugins_ = false;
    node(2).setProperty(Ids::pluginZoom, true, nullptr);
    // The next zoom update system A reads is plug-in 2's, and the next collapse update the
    // one made after: none came for the changes made while updating.
    EXPECT_EQ(flagUpdates(a, UpdateZoomMeter::kCommandType, plug(2), 1), (std::vector<std::string>{"2=1"}));
    node(1).setProperty(Ids::pluginCollapsed, true, nullptr);
    EXPECT_EQ(flagUpdates(a, UpdateCollapseMeter::kCommandType, plug(1), 1),
              (std::vector<std::string>{"1=1"}));
}

// A system's zoom or collapse request is answered to every connected system with the state
// of every plug-in of the configuration: a zoom moves from one plug-in to the other.
TEST_F(BridgeClientMgrNetTest, zoomAndCollapseRequestsAreAnsweredToEverySystem)
{
    bringUp(a, {{plug(1), "Kick"}, {plug(2), "Snare"}});
    bringUp(b, {{plug(5), "Vox"}});
    rig.config.getPlugin(plug(1))->getTree().setProperty(Ids::pluginZoom, true, nullptr);
    flagUpdates(a, UpdateZoomMeter::kCommandType, plug(1), 1);

    RequestZoomMeter zoom;
    zoom.headerDeviceID_ = b.id();
    zoom.pluginID_ = plug(5);
    zoom.zoom_ = 1;
    ASSERT_TRUE(b.send(zoom));
    ASSERT_TRUE(
        pumpUntil(rig.mgr, [&]
                  { return static_cast<bool>(rig.config.getPlugin(plug(5))->getTree()[Ids::pluginZoom]); }));
    EXPECT_FALSE(static_cast<bool>(rig.config.getPlugin(plug(1))->getTree()[Ids::pluginZoom]));
    // System A hears its own plug-in's zoom go (its node changed) and then the answer: every
    // plug-in's state; system B hears its plug-in's zoom and the same answer.
    EXPECT_EQ(flagUpdates(a, UpdateZoomMeter::kCommandType, plug(5), 1),
              (std::vector<std::string>{"1=0", "1=0", "2=0", "5=1"}));
    EXPECT_EQ(flagUpdates(b, UpdateZoomMeter::kCommandType, plug(5), 1), (std::vector<std::string>{"5=1"}));
    EXPECT_EQ(flagUpdates(b, UpdateZoomMeter::kCommandType, plug(5), 1),
              (std::vector<std::string>{"1=0", "2=0", "5=1"}));

    RequestCollapseMeter collapse;
    collapse.headerDeviceID_ = a.id();
    collapse.pluginID_ = plug(2);
    collapse.collapsed_ = 1;
    ASSERT_TRUE(a.send(collapse));
    ASSERT_TRUE(pumpUntil(
        rig.mgr,
        [&] { return static_cast<bool>(rig.config.getPlugin(plug(2))->getTree()[Ids::pluginCollapsed]); }));
    for (auto* system : {&a, &b})
    {
        auto seen = flagUpdates(*system, UpdateCollapseMeter::kCommandType, plug(5), 0);
        // A also hears its own plug-in's collapse before the answer.
        if (system == &a && !seen.empty() && seen.front() == "2=1")
            seen.erase(seen.begin());
        EXPECT_EQ(seen, (std::vector<std::string>{"1=0", "2=1", "5=0"}));
    }
}

// The latency probe: one pass sends each client one probe, all with the same counter and
// time; the next pass counts on by one.
TEST_F(BridgeClientMgrNetTest, latencyProbesCarryOneCounterAndTimePerPass)
{
    bringUp(a, {{plug(1), "Kick"}});
    bringUp(b, {{plug(5), "Vox"}});
    std::vector<std::pair<uint32_t, uint64_t>> probes[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        rig.mgr.sendSystemLatencyCheck();
        int i = 0;
        for (auto* system : {&a, &b})
        {
            system->readUntil(SystemLatencyCheck::kCommandType,
                              [&](const Command& c)
                              {
                                  const auto& probe = static_cast<const SystemLatencyCheck&>(c);
                                  probes[i].emplace_back(probe.counter_, probe.timeMs_);
                                  return true;
                              });
            ++i;
        }
    }
    ASSERT_EQ(probes[0].size(), 2u);
    ASSERT_EQ(probes[1].size(), 2u);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(probes[0][pass], probes[1][pass]) << "one counter and time per pass";
    EXPECT_EQ(probes[0][1].first, probes[0][0].first + 1);
    EXPECT_GE(probes[0][1].second, probes[0][0].second);
    const auto now = static_cast<uint64_t>(juce::Time::currentTimeMillis());
    EXPECT_LE(probes[0][1].second, now);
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
    ASSERT_TRUE(whilePumping(rig.mgr, [&] { return a.next(); }) != nullptr);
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

// A killed host leaves its advertisement behind until its daemon withdraws it (a machine that
// went down, until the record's time to live): a lost system that refuses the reconnection is
// offline all the same, its plug-ins stripped, and is retried until it answers again.
TEST_F(BridgeClientMgrNetTest, aLostSystemThatRefusesIsStrippedWhileStillAdvertised)
{
    bringUp(a, {{plug(1), "Kick"}, {plug(2), "Snare"}});
    unsigned short closedPort = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor gone(io, {asio::ip::address_v4::loopback(), 0});
        closedPort = gone.local_endpoint().port();
    }
    const auto advertiseAt = [&](unsigned short port)
    {
        std::lock_guard<std::mutex> lock(rig.table->mutex);
        rig.table->devices[a.id()].endpoints = {{"127.0.0.1", port}};
    };
    unsigned short livePort = 0;
    {
        std::lock_guard<std::mutex> lock(rig.table->mutex);
        livePort = rig.table->devices[a.id()].endpoints.begin()->second;
    }
    advertiseAt(closedPort); // nothing listens there: every reconnection is refused
    a.close();
    EXPECT_TRUE(pumpUntil(
        rig.mgr, [&] { return rig.config.getPlugin(plug(1)) == nullptr; }, 10000ms))
        << "the refusing system still shows its plug-ins";
    EXPECT_EQ(rig.config.getPlugin(plug(2)), nullptr);
    EXPECT_NE(rig.config.getDevice(a.id()), nullptr) << "the system itself stays";

    advertiseAt(livePort);
    ASSERT_TRUE(pumpUntil(
        rig.mgr, [&] { return a.accept(20ms); }, 40000ms))
        << "no longer retried";
    ASSERT_TRUE(a.send(*deviceInfo(a.id(), a.name())));
    ASSERT_TRUE(a.send(*pluginList(a.id(), {{plug(1), "Kick"}})));
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getPlugin(plug(1)) != nullptr; }));
}

// A killed host's advertisement lingers, and each refused reconnection there makes the next
// try wait longer; the restarted host advertises the system at its new port: that is tried at
// once, not after the wait earned at the stale one.
TEST_F(BridgeClientMgrNetTest, aSystemAdvertisedAtANewPortIsTriedAtOnceWhateverTheWaitAtTheStaleOne)
{
    BridgeClientMgr::ConnectionTimes times;
    times.retryBase = 20000ms;
    times.retryCap = 20000ms;
    rig.mgr.setConnectionTimes(times);
    bringUp(a, {{plug(1), "Kick"}});
    unsigned short stalePort = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor gone(io, {asio::ip::address_v4::loopback(), 0});
        stalePort = gone.local_endpoint().port();
    }
    unsigned short newPort = 0;
    {
        std::lock_guard<std::mutex> lock(rig.table->mutex);
        newPort = rig.table->devices[a.id()].endpoints.begin()->second;
        rig.table->devices[a.id()].endpoints = {{"127.0.0.1", stalePort}};
    }
    a.close();
    // Refused at the stale port: offline, and the next try there is 20 s away.
    ASSERT_TRUE(pumpUntil(
        rig.mgr, [&] { return rig.config.getPlugin(plug(1)) == nullptr; }, 10000ms));

    {
        std::lock_guard<std::mutex> lock(rig.table->mutex);
        rig.table->devices[a.id()].endpoints = {{"127.0.0.1", newPort}};
    }
    const auto advertised = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil(
        rig.mgr, [&] { return a.accept(20ms); }, 5000ms))
        << "the new port waits for the stale one's back-off";
    EXPECT_LE(std::chrono::steady_clock::now() - advertised, 2500ms);
    ASSERT_TRUE(a.send(*deviceInfo(a.id(), a.name())));
    ASSERT_TRUE(a.send(*pluginList(a.id(), {{plug(1), "Kick"}})));
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.config.getPlugin(plug(1)) != nullptr; }));
}

// A configuration opened in place of another that holds the same live system (a saved
// document opened at start-up over the remembered systems): the old client is still closing
// when the new configuration asks for one. The system must connect again, not stay offline.
TEST_F(BridgeClientMgrNetTest, aSystemOfTheClosedConfigurationConnectsForTheNextOne)
{
    bringUp(a, {{plug(1), "Kick"}});
    Configuration next(nullptr, ".qvrcfg", rig.settingsFile.settings);
    next.addDevice(a.id(), "Studio A");
    rig.mgr.setConfiguration(nullptr);
    rig.mgr.setConfiguration(&next);
    ASSERT_TRUE(pumpUntil(
        rig.mgr, [&] { return a.accept(20ms); }, 5000ms))
        << "no new connection";
    const auto types = whilePumping(rig.mgr, [&] { return a.readUntil(UpdateDeviceInfo::kCommandType); });
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), UpdateDeviceInfo::kCommandType);
    ASSERT_TRUE(a.send(*deviceInfo(a.id(), a.name())));
    ASSERT_TRUE(a.send(*pluginList(a.id(), {{plug(1), "Kick"}})));
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return next.getPlugin(plug(1)) != nullptr; }));
    rig.mgr.setConfiguration(nullptr);
}

// While B floods zoom and collapse requests, random colours and latency probes without ever
// reading, A's eight tracks keep stepping between -3 and -100 dB at the bridge, B's flood is
// cut to its budget and B adds a bounded number of gradients.
TEST_F(BridgeClientMgrNetTest, aFloodingSystemLeavesTheOthersMeteredAndIsCutToItsShare)
{
    std::vector<std::pair<PluginID, std::string>> tracks;
    std::vector<PluginID> ids;
    for (int n = 1; n <= 8; ++n)
    {
        tracks.emplace_back(plug(n), "Track " + std::to_string(n));
        ids.push_back(plug(n));
    }
    bringUp(a, tracks);
    bringUp(b, {{plug(20), "Flood"}});
    QVRColours::initMeterColors();
    const size_t gradientsBefore = QVRColours::gradientDefinitions_.size();

    std::atomic<bool> attacking{true};
    std::atomic<uint64_t> floodMessages{0};
    std::thread attack(
        [&]
        {
            std::vector<char> burst;
            uint32_t n = 0;
            while (attacking)
            {
                burst.clear();
                for (int i = 0; i < 64; ++i, ++n)
                {
                    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
                    auto add = [&](const Command& command)
                    {
                        command.write(bytes.data(), static_cast<unsigned>(bytes.size()));
                        burst.insert(burst.end(), bytes.begin(), bytes.begin() + command.messageSize());
                    };
                    RequestZoomMeter zoom;
                    zoom.headerDeviceID_ = b.id();
                    zoom.pluginID_ = plug(20);
                    zoom.zoom_ = static_cast<uint8_t>(n % 2);
                    add(zoom);
                    RequestCollapseMeter collapse;
                    collapse.headerDeviceID_ = b.id();
                    collapse.pluginID_ = plug(20);
                    collapse.collapsed_ = static_cast<uint8_t>(n % 2);
                    add(collapse);
                    UpdatePluginColor colour;
                    colour.headerDeviceID_ = b.id();
                    colour.pluginID_ = plug(20);
                    colour.numColors_ = 2;
                    colour.colors_[0] = {0.0f, 0xFF000000u | (n * 7919u)};
                    colour.colors_[1] = {-100.0f, 0xFF000000u | (n * 104729u)};
                    add(colour);
                    SystemLatencyCheck probe;
                    probe.counter_ = n;
                    add(probe);
                }
                if (!b.sendRaw(burst))
                    return; // the bridge ended the connection
                floodMessages += 64 * 4;
            }
        });

    for (int step = 0; step < 8; ++step)
    {
        const float level = step % 2 == 0 ? -3.0f : -100.0f;
        ASSERT_TRUE(a.send(*meterFrame(a.id(), ids, level)));
        EXPECT_TRUE(pumpUntil(rig.mgr,
                              [&]
                              {
                                  for (const auto& id : ids)
                                      if (rig.level(id) != level)
                                          return false;
                                  return true;
                              }))
            << "step " << step << ": A's tracks stopped following during the flood";
        std::this_thread::sleep_for(100ms);
        rig.mgr.tick();
    }
    attacking = false;
    attack.join();

    EXPECT_GT(floodMessages.load(), 1000u);
    EXPECT_GT(rig.mgr.overBudgetCount(), 0u);
    EXPECT_LE(QVRColours::gradientDefinitions_.size(),
              gradientsBefore + BridgeClientMgr::kMaxGradientsPerSystem);
    EXPECT_NE(rig.config.getPlugin(plug(1)), nullptr);
}
} // namespace

namespace
{
template <typename Id> Id idWithFirstByte(int firstByte, int n)
{
    return Id::fromString(juce::String::toHexString(firstByte).paddedLeft('0', 2).toStdString() +
                          juce::String::toHexString(n).paddedLeft('0', 30).toStdString());
}

// A template names its systems and plug-ins by name: live systems and plug-ins are matched
// to them exactly (case-sensitive), received commands land on the first template system of
// the name, and sends go to the first client of the name with its own ids.
TEST(BridgeClientMgrTemplateNetTest, liveSystemsAndPluginsAreMatchedByName)
{
    ManagerRig rig(true);
    const auto t1 = idWithFirstByte<DeviceID>(0xE0, 1), t2 = idWithFirstByte<DeviceID>(0xE0, 2),
               t3 = idWithFirstByte<DeviceID>(0xE0, 3);
    const auto tKick = idWithFirstByte<PluginID>(0xF0, 1), tSnare = idWithFirstByte<PluginID>(0xF0, 2),
               tUnnamed = idWithFirstByte<PluginID>(0xF0, 3), t2Kick = idWithFirstByte<PluginID>(0xF0, 4);
    rig.config.addDevice(t1, "Stage");
    rig.config.addDevice(t2, "Stage");
    rig.config.addDevice(t3, "Booth");
    rig.config.addPlugin(t1, tKick, "Kick");
    rig.config.addPlugin(t1, tSnare, "Snare");
    rig.config.addPlugin(t1, tUnnamed, "");
    rig.config.addPlugin(t2, t2Kick, "Kick");
    for (const auto& id : {tKick, tSnare, tUnnamed, t2Kick})
        rig.config.getPlugin(id)->setAudioChannelSetFormat(kFormat_Stereo);

    FakeSystem l1{idWithFirstByte<DeviceID>(0x11, 1), "Stage"};
    FakeSystem l2{idWithFirstByte<DeviceID>(0x12, 1), "Stage"};
    FakeSystem l3{idWithFirstByte<DeviceID>(0x13, 1), "stage"};
    for (auto* system : {&l1, &l2, &l3})
        system->advertiseIn(*rig.table);
    rig.mgr.start();
    rig.mgr.setConfiguration(&rig.config);

    auto connected = [&](const DeviceID& id) {
        const auto ids = rig.mgr.getConnectedDevices();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return connected(l1.id()) && connected(l2.id()); }));
    EXPECT_FALSE(connected(l3.id())) << "names match case-sensitively";
    EXPECT_EQ(rig.mgr.getDeviceForReceivedCommand(l1.id()), nullptr) << "no name before UpdateDeviceInfo";
    EXPECT_TRUE(rig.mgr.getDeviceIDForSendCommand(t1).isNull());

    const auto kickLow = idWithFirstByte<PluginID>(0x01, 1), kickHigh = idWithFirstByte<PluginID>(0x0A, 1),
               snare = idWithFirstByte<PluginID>(0x05, 1), stray = idWithFirstByte<PluginID>(0x07, 1),
               l2Kick = idWithFirstByte<PluginID>(0x02, 2);
    ASSERT_TRUE(l1.accept());
    ASSERT_TRUE(l2.accept());
    ASSERT_TRUE(l1.send(*deviceInfo(l1.id(), "Stage")));
    ASSERT_TRUE(l1.send(*pluginList(l1.id(), {{kickHigh, "Kick"}, {snare, "Snare"}, {kickLow, "Kick"}})));
    ASSERT_TRUE(l2.send(*deviceInfo(l2.id(), "Stage")));
    ASSERT_TRUE(l2.send(*pluginList(l2.id(), {{l2Kick, "Kick"}})));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] { return !rig.mgr.getPluginIDForSendCommand(t1, tSnare).isNull(); }));
    // L2's list is in once its meter data lands: on the first Stage's Kick.
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] {
        l2.send(*meterFrame(l2.id(), {l2Kick}, -15.0f));
        return rig.level(tKick) == -15.0f;
    }));

    auto* stage1 = rig.config.getDevice(t1);
    EXPECT_EQ(rig.mgr.getDeviceForReceivedCommand(l1.id()), stage1);
    EXPECT_EQ(rig.mgr.getDeviceForReceivedCommand(l2.id()), stage1) << "both feed the first Stage";
    EXPECT_EQ(rig.mgr.getDeviceForReceivedCommand(l3.id()), nullptr);
    EXPECT_EQ(stage1->getName(), "Stage") << "a template keeps its own names";
    EXPECT_EQ(rig.mgr.getDeviceIDForSendCommand(t1), l1.id()) << "the client added first";
    EXPECT_EQ(rig.mgr.getDeviceIDForSendCommand(t2), l1.id());
    EXPECT_TRUE(rig.mgr.getDeviceIDForSendCommand(t3).isNull());
    EXPECT_EQ(rig.mgr.getPluginIDForSendCommand(t1, tKick), kickLow) << "duplicates: the smallest id";
    EXPECT_EQ(rig.mgr.getPluginIDForSendCommand(t1, tSnare), snare);
    EXPECT_TRUE(rig.mgr.getPluginIDForSendCommand(t1, tUnnamed).isNull());
    EXPECT_EQ(rig.mgr.getPluginForReceivedCommand(l1.id(), kickHigh), rig.config.getPlugin(tKick));
    EXPECT_EQ(rig.mgr.getPluginForReceivedCommand(l2.id(), l2Kick), rig.config.getPlugin(tKick))
        << "never the second Stage's Kick";
    EXPECT_EQ(rig.mgr.getPluginForReceivedCommand(l1.id(), stray), rig.config.getPlugin(tUnnamed))
        << "an unknown id has the empty name";

    // Meter data and a zoom request of the live system reach the template's plug-ins, and
    // the zoom answer carries the live system's own ids.
    ASSERT_TRUE(l1.send(*meterFrame(l1.id(), {snare}, -9.0f)));
    EXPECT_TRUE(pumpUntil(rig.mgr, [&] { return rig.level(tSnare) == -9.0f; }));
    RequestZoomMeter zoom;
    zoom.headerDeviceID_ = l1.id();
    zoom.pluginID_ = snare;
    zoom.zoom_ = 1;
    ASSERT_TRUE(l1.send(zoom));
    ASSERT_TRUE(pumpUntil(rig.mgr, [&] {
        return static_cast<bool>(rig.config.getPlugin(tSnare)->getTree().getProperty(Ids::pluginZoom));
    }));
    bool answered = false;
    l1.readUntil(UpdateZoomMeter::kCommandType, [&](const Command& c) {
        const auto& update = static_cast<const UpdateZoomMeter&>(c);
        if (update.pluginID_ != snare)
            return false;
        answered = update.headerDeviceID_ == l1.id() && update.zoom_ == 1;
        return true;
    });
    EXPECT_TRUE(answered);
}

// The bridge's settings, counting every use from a thread other than the one that made them
// (the message thread).
class ThreadCheckedSettings : public BridgeSettings
{
public:
    explicit ThreadCheckedSettings(BridgeSettings& settings) : settings_(settings) {}

    int usesOffTheMessageThread() const { return offThread_.load(); }

    int getIntValue(const juce::String& key, int defaultValue) const override
    {
        note();
        return settings_.getIntValue(key, defaultValue);
    }
    bool getBoolValue(const juce::String& key, bool defaultValue) const override
    {
        note();
        return settings_.getBoolValue(key, defaultValue);
    }
    double getDoubleValue(const juce::String& key, double defaultValue) const override
    {
        note();
        return settings_.getDoubleValue(key, defaultValue);
    }
    juce::String getValue(const juce::String& key, const juce::String& defaultValue) const override
    {
        note();
        return settings_.getValue(key, defaultValue);
    }
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const override
    {
        note();
        return settings_.getXmlValue(key);
    }
    bool containsKey(const juce::String& key) const override
    {
        note();
        return settings_.containsKey(key);
    }
    void setValue(const juce::String& key, const juce::var& value) override
    {
        note();
        settings_.setValue(key, value);
    }
    void setValue(const juce::String& key, const juce::XmlElement* xml) override
    {
        note();
        settings_.setValue(key, xml);
    }
    juce::ChangeBroadcaster& getChangeBroadcaster() override { return settings_.getChangeBroadcaster(); }
    juce::File getLocation() const override
    {
        note();
        return settings_.getLocation();
    }

private:
    void note() const
    {
        if (std::this_thread::get_id() != messageThread_)
            ++offThread_;
    }

    BridgeSettings& settings_;
    const std::thread::id messageThread_ = std::this_thread::get_id();
    mutable std::atomic<int> offThread_{0};
};

// A system's connection is answered (who the bridge is, the meter type its settings ask for)
// from the message thread: the network thread that saw the connection open never reads the
// settings.
TEST(BridgeClientMgrThreadsNetTest, aConnectionIsAnsweredWithoutReadingTheSettingsOffTheMessageThread)
{
    model_test::SettingsFile settingsFile;
    settingsFile.set("BallisticsType", 8);
    ThreadCheckedSettings settings(settingsFile.settings);
    auto table = std::make_shared<FakeBrowser::Table>();
    Configuration config(nullptr, ".qvrcfg", settings);
    BridgeClientMgr mgr(settings, [table] { return std::make_unique<FakeBrowser>(table); });
    FakeSystem a{ModelRig::deviceId(1), "Studio A"};
    a.advertiseIn(*table);
    config.addDevice(a.id(), "");
    mgr.start();
    mgr.setConfiguration(&config);

    ASSERT_TRUE(a.accept());
    uint64_t meterTypes = 0;
    const auto types = whilePumping(mgr,
                                    [&]
                                    {
                                        return a.readUntil(UpdateMeasureMeterTypes::kCommandType,
                                                           [&](const Command& c)
                                                           {
                                                               meterTypes =
                                                                   static_cast<const UpdateMeasureMeterTypes&>(c)
                                                                       .meterTypes_;
                                                               return true;
                                                           });
                                    });
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), UpdateDeviceInfo::kCommandType);
    EXPECT_EQ(meterTypes, 8u) << "the type the settings ask for";
    EXPECT_EQ(settings.usesOffTheMessageThread(), 0);
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace
