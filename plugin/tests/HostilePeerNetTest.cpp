// The meter-data server against hostile and careless peers on the network: each case runs a
// scripted raw peer next to a well-behaved bridge that stays connected throughout and must
// keep its meter stream without a gap over 100 ms (beyond what the machine itself held the
// process up meanwhile), or have its commands answered within 0.5 s.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QVRCommands.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/HoldUpWatch.h"
#include "testing/HostilePluginSystem.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::headerOnly;
using testing_support::pumpFor;
using testing_support::RawTcpPeer;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kUpdatePlugins = UpdatePlugins::kCommandType;
constexpr uint16_t kMeterData = UpdateMeterData::kCommandType;
constexpr auto kLongestGap = 100ms;
constexpr auto kAnswerTime = 500ms;
// What a bridge's connection has to answer a probe in when its DeviceID is claimed again.
constexpr auto kTakeoverAnswerTime = 1500ms;

UpdateDeviceInfo announcement(const DeviceID& id)
{
    UpdateDeviceInfo info;
    info.deviceID_ = id;
    info.name_ = "Scripted";
    return info;
}

UpdateMeasureMeterTypes meterTypes(const DeviceID& id, uint64_t mask)
{
    UpdateMeasureMeterTypes types;
    types.deviceID_ = id;
    types.meterTypes_ = mask;
    return types;
}

SendMeterData meterSwitch(const DeviceID& id, bool on)
{
    SendMeterData command;
    command.deviceID_ = id;
    command.sendMeterData_ = on ? 1 : 0;
    return command;
}

// A bridge as a real one behaves: it announces itself, on every instance list switches its
// stream off, sends its meter types and switches the stream on again, and answers a latency
// probe.
class WellBehavedBridge
{
public:
    explicit WellBehavedBridge(DeviceID id = DeviceID::createRandom()) : id_(id) {}

    bool join(uint16_t port)
    {
        if (!peer_.connect(port))
            return false;
        peer_.startReading(
            [this](uint16_t commandId, const char* data, size_t size)
            {
                if (commandId == SystemLatencyCheck::kCommandType)
                {
                    SystemLatencyCheck probe;
                    probe.read(data, static_cast<unsigned>(size));
                    peer_.send(SystemLatencyCheckResponse(probe));
                }
                if (commandId != kUpdatePlugins)
                    return;
                peer_.send(meterSwitch(id_, false));
                peer_.send(meterTypes(id_, kMeterTypes));
                peer_.send(meterSwitch(id_, true));
            });
        return peer_.send(announcement(id_)) && peer_.send(meterTypes(id_, kMeterTypes));
    }

    static constexpr uint64_t kMeterTypes = 0x1;
    const DeviceID& id() const { return id_; }
    RawTcpPeer& peer() { return peer_; }

private:
    DeviceID id_;
    RawTcpPeer peer_;
};

class HostilePeerNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        MeterDataServer::setNetworkEnabled(true);
        MeterDataServer::setTakeoverAnswerTime(kTakeoverAnswerTime);
        server = MeterDataServer::getInstance();
        instance = std::make_unique<QVRMeterAudioProcessor>();
        plugin_test::prepare(*instance, 2, 48000.0, 512);
        feeder = std::thread([this] { feed(); });
        ASSERT_TRUE(good.join(server->port_));
        // Its handshake is complete once its own instance list came (commands an earlier
        // test left in the queue may be handled first) and its stream runs.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return good.peer().count(kUpdatePlugins) >= 1; }, 5s));
        ASSERT_TRUE(streaming(good.peer()));
    }

    void TearDown() override
    {
        feeding = false;
        if (feeder.joinable())
            feeder.join();
        good.peer().close();
        instance.reset();
        MeterDataServer::setTakeoverAnswerTime(MeterDataServer::kDefaultTakeoverAnswerTime);
        MeterDataServer::setNetworkEnabled(false);
    }

    // The host's audio thread: a -6 dBFS sine in 512-sample blocks at the 48 kHz clock.
    void feed()
    {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "host audio");
#endif
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        auto next = Clock::now();
        int64_t position = 0;
        while (feeding)
        {
            for (int i = 0; i < 512; ++i, ++position)
            {
                const float value =
                    0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * position / 48000.0));
                buffer.setSample(0, i, value);
                buffer.setSample(1, i, value);
            }
            instance->processBlock(buffer, midi);
            {
                std::lock_guard<std::mutex> lock(blocksMutex);
                blocks.push_back(Clock::now());
            }
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    }

    bool streaming(RawTcpPeer& peer)
    {
        const size_t before = peer.count(kMeterData);
        return testing_support::pumpUntil([&] { return peer.count(kMeterData) >= before + 5; }, 5s);
    }

    // No gap in the stream over kLongestGap plus what the machine took from this process
    // meanwhile: a loaded machine (or a virtual one whose host takes a CPU away for ~100 ms)
    // holds every thread up, the host's included, and no server can stream through that. A
    // stall of the server itself (a lock, a blocking call, a wait) is not allowed for.
    void expectSteady(RawTcpPeer& peer, Clock::time_point from, const char* who)
    {
        const auto to = Clock::now();
        auto times = peer.arrivals(kMeterData);
        times.erase(std::remove_if(times.begin(), times.end(), [&](auto t) { return t <= from || t >= to; }),
                    times.end());
        times.push_back(to);
        auto previous = from;
        for (const auto t : times)
        {
            const auto gap = t - previous;
            if (gap > kLongestGap)
            {
                const auto cpu = machine.longestCpuHoldUp(previous, t);
                std::string waiter;
                const auto queued = machine.longestRunQueueWait(previous, t, &waiter);
                const auto allowed = kLongestGap + cpu + queued;
                const auto how = std::string(who) + ": a gap of " + std::to_string(milliseconds(gap)) +
                                 " ms ending at " + std::to_string(milliseconds(t - from)) + " ms of " +
                                 std::to_string(milliseconds(to - from)) + "; the machine held up a CPU " +
                                 std::to_string(milliseconds(cpu)) + " ms and a thread (" + waiter +
                                 ") waited for one " + std::to_string(milliseconds(queued)) +
                                 " ms; the host's longest wait between blocks " +
                                 std::to_string(longestBlockGap(previous, t)) + " ms";
                EXPECT_LE(gap, allowed) << how;
                if (gap <= allowed)
                    std::printf("[   NOTE   ] allowed for the machine: %s\n", how.c_str());
            }
            previous = t;
        }
    }

    static long long milliseconds(Clock::duration time)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    }

    // The longest wait between two of the host's blocks that overlaps the span (for a message).
    long long longestBlockGap(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(blocksMutex);
        Clock::duration longest{0};
        for (size_t i = 1; i < blocks.size(); ++i)
            if (blocks[i] > from && blocks[i - 1] < to)
                longest = std::max(longest, blocks[i] - blocks[i - 1]);
        return milliseconds(longest);
    }

    // Started first: it must see the whole of every span the test checks.
    testing_support::HoldUpWatch machine;
    MeterDataServer* server = nullptr;
    std::unique_ptr<QVRMeterAudioProcessor> instance;
    std::atomic<bool> feeding{true};
    std::thread feeder;
    std::mutex blocksMutex;
    std::vector<Clock::time_point> blocks; // when the host's blocks were processed
    WellBehavedBridge good;
};

// An UpdateDeviceInfo that names nobody (a bare header, or the null id in full) registers
// nobody: the connections that never announced themselves keep their meter data.
TEST_F(HostilePeerNetTest, TheNullDeviceIDIsNeverRegistered)
{
    RawTcpPeer reader;
    ASSERT_TRUE(reader.connect(server->port_));
    reader.startReading();
    ASSERT_TRUE(streaming(reader));
    const auto from = Clock::now();

    RawTcpPeer attacker;
    ASSERT_TRUE(attacker.connect(server->port_));
    ASSERT_TRUE(attacker.send(headerOnly(UpdateDeviceInfo::kCommandType)));
    ASSERT_TRUE(attacker.send(announcement(DeviceID())));
    pumpFor(1000ms);

    expectSteady(good.peer(), from, "the bridge");
    expectSteady(reader, from, "the unannounced reader");
    EXPECT_FALSE(server->findBridge(DeviceID()).has_value());
    EXPECT_EQ(server->getNumBridges(), 1u);
}

// A second bridge cannot switch the first one's stream off, rewrite its meter types or reset
// it, neither from its own bound connection nor by claiming the first one's id.
TEST_F(HostilePeerNetTest, ABridgeSpeaksOnlyForItself)
{
    const auto from = Clock::now();
    const DeviceID other = DeviceID::createRandom();
    RawTcpPeer bound;
    ASSERT_TRUE(bound.connect(server->port_));
    bound.startReading();
    ASSERT_TRUE(bound.send(announcement(other)));
    ASSERT_TRUE(bound.send(meterSwitch(good.id(), false)));
    ASSERT_TRUE(bound.send(meterTypes(good.id(), ~0ULL)));
    ASSERT_TRUE(bound.send(announcement(good.id())));

    RawTcpPeer impostor;
    ASSERT_TRUE(impostor.connect(server->port_));
    impostor.startReading();
    ASSERT_TRUE(impostor.send(meterSwitch(good.id(), false)));
    ASSERT_TRUE(impostor.send(announcement(good.id())));
    ASSERT_TRUE(impostor.send(meterSwitch(good.id(), false)));
    ASSERT_TRUE(impostor.send(meterTypes(good.id(), ~0ULL)));
    pumpFor(1000ms);

    expectSteady(good.peer(), from, "the bridge");
    const auto entry = server->findBridge(good.id());
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->meterDataEnabled);
    EXPECT_EQ(entry->meterTypeMask, WellBehavedBridge::kMeterTypes);
    EXPECT_TRUE(server->findBridge(other).has_value()) << "its own announcement counts";
    EXPECT_EQ(instance->bridgeMeterTypes_, WellBehavedBridge::kMeterTypes);
}

// A bridge restarted while its old process still holds the connection (stopped, or on a
// host gone from the network): the new connection's announcement is refused and the old
// one, probed, does not answer and is closed; the bridge's next connection takes its
// DeviceID over. The other bridge's stream runs on throughout.
TEST_F(HostilePeerNetTest, AStaleConnectionOfABridgeGivesWayToItsNewOne)
{
    const auto from = Clock::now();
    const DeviceID restarted = DeviceID::createRandom();
    testing_support::BridgeSquatter stale(restarted, false);
    ASSERT_TRUE(stale.squat(server->port_));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return server->findBridge(restarted).has_value(); }, 5s));

    WellBehavedBridge refused(restarted);
    ASSERT_TRUE(refused.join(server->port_));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return stale.closedBySystem(); }, 10s))
        << "the silent holder of the id is closed";
    EXPECT_EQ(refused.peer().count(kUpdatePlugins), 0u) << "its announcement was refused";

    WellBehavedBridge back(restarted);
    ASSERT_TRUE(back.join(server->port_));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return back.peer().count(kUpdatePlugins) >= 1; }, 5s));
    EXPECT_TRUE(streaming(back.peer()));
    expectSteady(good.peer(), from, "the bridge");
}

// Connections that merely announce a live bridge's DeviceID take nothing, whether they answer
// what the system sends them or not: the bridge answers the probe and keeps its connection,
// registration and stream.
TEST_F(HostilePeerNetTest, ALiveBridgesDeviceIDCannotBeSquatted)
{
    const auto from = Clock::now();
    testing_support::BridgeSquatter silent(good.id(), false);
    testing_support::BridgeSquatter answering(good.id(), true);
    ASSERT_TRUE(silent.squat(server->port_));
    ASSERT_TRUE(answering.squat(server->port_));
    pumpFor(kTakeoverAnswerTime + 1000ms);

    EXPECT_FALSE(good.peer().closedByServer());
    const auto entry = server->findBridge(good.id());
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->meterDataEnabled);
    EXPECT_EQ(entry->meterTypeMask, WellBehavedBridge::kMeterTypes);
    EXPECT_EQ(good.peer().count(kUpdatePlugins), 1u) << "nobody re-registered it";
    expectSteady(good.peer(), from, "the bridge");
}

// A peer flooding commands keeps only its own share of the command queue: a bridge that
// joins meanwhile completes its handshake, and its requests are answered in time.
TEST_F(HostilePeerNetTest, AFloodingPeerCannotStarveTheOthers)
{
    RawTcpPeer flooder;
    ASSERT_TRUE(flooder.connect(server->port_));
    std::atomic<bool> flooding{true};
    std::thread flood(
        [&]
        {
            UpdateZoomMeter zoom;
            zoom.pluginID_ = instance->getPluginID();
            const auto notHandled = headerOnly(RequestTransportState::kCommandType);
            const auto meterData = headerOnly(UpdateMeterData::kCommandType);
            // Sends the server holds back wait until it reads again, or until the shutdown below.
            constexpr auto holdBack = std::chrono::milliseconds(60s);
            while (flooding && flooder.send(notHandled, holdBack) && flooder.send(zoom, holdBack) &&
                   flooder.send(meterData, holdBack))
            {
            }
        });
    pumpFor(300ms);
    const auto from = Clock::now();

    WellBehavedBridge newcomer;
    const auto joined = Clock::now();
    ASSERT_TRUE(newcomer.join(server->port_));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return newcomer.peer().count(kUpdatePlugins) >= 1; }, 5s));
    EXPECT_LE(newcomer.peer().arrivals(kUpdatePlugins).front() - joined, kAnswerTime);

    GetPluginColor request;
    request.pluginID_ = instance->getPluginID();
    const size_t coloursBefore = newcomer.peer().count(UpdatePluginColor::kCommandType);
    const auto asked = Clock::now();
    ASSERT_TRUE(newcomer.peer().send(request));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return newcomer.peer().count(UpdatePluginColor::kCommandType) > coloursBefore; }, 5s));
    EXPECT_LE(newcomer.peer().arrivals(UpdatePluginColor::kCommandType).back() - asked, kAnswerTime);
    EXPECT_TRUE(streaming(newcomer.peer())) << "the newcomer's handshake completed";

    // A send the server holds back fails at once on the shutdown.
    flooding = false;
    flooder.shutdown();
    flood.join();
    flooder.close();
    expectSteady(good.peer(), from, "the bridge");
}

// A bridge that registers, again and again or on many short connections, gets its own
// answer; the other bridges' streams are not switched off and on for it.
TEST_F(HostilePeerNetTest, ARegistrationDisturbsNobodyElse)
{
    const size_t listsBefore = good.peer().count(kUpdatePlugins);
    const auto from = Clock::now();

    WellBehavedBridge repeater;
    ASSERT_TRUE(repeater.join(server->port_));
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(repeater.peer().send(announcement(repeater.id())));
        RawTcpPeer brief;
        ASSERT_TRUE(brief.connect(server->port_));
        ASSERT_TRUE(brief.send(announcement(DeviceID::createRandom())));
        pumpFor(50ms);
    }
    pumpFor(200ms);

    expectSteady(good.peer(), from, "the bridge");
    std::string when;
    for (auto t : good.peer().arrivals(kUpdatePlugins))
        when += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - from).count()) + " ";
    EXPECT_EQ(good.peer().count(kUpdatePlugins), listsBefore)
        << "another bridge's registration reached it: " << when;
    EXPECT_GE(repeater.peer().count(kUpdatePlugins), 10u) << "each registration is answered to its bridge";
}

// Connections that stop reading hold a few queued messages each and cost the bridge nothing.
TEST_F(HostilePeerNetTest, ReadersThatStopReadingCostTheOthersNothing)
{
    std::vector<std::unique_ptr<RawTcpPeer>> stalled;
    for (int i = 0; i < 5; ++i)
    {
        stalled.push_back(std::make_unique<RawTcpPeer>(4096));
        ASSERT_TRUE(stalled.back()->connect(server->port_));
    }
    const auto from = Clock::now();
    pumpFor(1500ms);
    expectSteady(good.peer(), from, "the bridge");
    EXPECT_EQ(server->getNumConnections(), 6u) << "a stalled reader loses messages, not its connection";
}

// A message begun and not completed within the time limit closes its connection; a
// connection that sends nothing at all stays.
TEST_F(HostilePeerNetTest, AHalfSentMessageDoesNotHoldItsConnection)
{
    RawTcpPeer idle;
    ASSERT_TRUE(idle.connect(server->port_));
    idle.startReading();
    RawTcpPeer trickler;
    ASSERT_TRUE(trickler.connect(server->port_));
    trickler.startReading();
    const auto from = Clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickle(
        [&]
        {
            const auto message = headerOnly(GetAllPluginColors::kCommandType);
            for (size_t i = 0; trickling; i = (i + 1) % message.size())
            {
                if (!trickler.send(std::vector<char>(1, message[i])))
                    return;
                for (int wait = 0; wait < 20 && trickling; ++wait)
                    std::this_thread::sleep_for(50ms);
            }
        });

    const auto limit = qvr::ClientConnection::kMessageTimeLimit;
    EXPECT_TRUE(testing_support::pumpUntil([&] { return trickler.closedByServer(); }, limit + 5s));
    EXPECT_GE(Clock::now() - from, limit - 500ms);
    trickling = false;
    trickle.join();
    EXPECT_FALSE(idle.closedByServer());
    expectSteady(good.peer(), from, "the bridge");
    expectSteady(idle, from, "the idle reader");
}

// A thousand bridges that announce themselves and go at once leave nothing behind: what they
// queued is dropped unhandled, and a bridge that joins after them gets its instance list and
// its stream without waiting for their registrations one by one (a tick each: 17 s).
TEST_F(HostilePeerNetTest, TheWorkOfClosedConnectionsGoesWithThem)
{
    constexpr int kChurn = 1000;
    const int listsBefore = server->getUpdatePluginsCount();
    for (int i = 0; i < kChurn; ++i)
    {
        RawTcpPeer brief;
        ASSERT_TRUE(brief.connect(server->port_));
        ASSERT_TRUE(brief.send(announcement(DeviceID::createRandom())));
    }
    WellBehavedBridge newcomer;
    ASSERT_TRUE(newcomer.join(server->port_));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return newcomer.peer().count(kUpdatePlugins) >= 1; }, 5s))
        << "the newcomer's list waits behind the closed connections' registrations";
    EXPECT_TRUE(streaming(newcomer.peer()));
    EXPECT_LT(server->getUpdatePluginsCount() - listsBefore, kChurn / 10)
        << "registrations of connections that had closed were answered";
    EXPECT_GT(server->getCommandsOfClosedConnections(), 0u);
}

// Connections that never announce themselves are held to a few: each one more closes the
// oldest of them. The newest still get meter data, and the bridge keeps its stream.
TEST_F(HostilePeerNetTest, ConnectionsThatNeverAnnounceThemselvesAreHeldToAFew)
{
    std::vector<std::unique_ptr<RawTcpPeer>> idle;
    for (int i = 0; i < 100; ++i)
    {
        idle.push_back(std::make_unique<RawTcpPeer>());
        ASSERT_TRUE(idle.back()->connect(server->port_));
    }
    const auto from = Clock::now();
    EXPECT_TRUE(idle.front()->waitForClose(5s)) << "the oldest unannounced connection stays";
    const size_t kept = MeterDataServer::kMaxUnannouncedConnections + 1; // and the bridge
    EXPECT_TRUE(testing_support::pumpUntil([&] { return server->getNumConnections() == kept; }, 5s))
        << server->getNumConnections() << " connections";

    testing_support::ReceivedMessage message;
    bool meterData = false;
    while (!meterData && idle.back()->readMessage(message, 2s) == testing_support::ReadResult::Complete)
        meterData = message.id == kMeterData;
    EXPECT_TRUE(meterData) << "the newest unannounced connection gets meter data";
    expectSteady(good.peer(), from, "the bridge");
}

// A bridge of many systems answers each system's instance list with its meter types to every
// system, so when the lists come together a system gets a burst of them before its own
// SendMeterData: more than a connection's share of the queue. The burst waits its turn; none
// of it is lost, and the bridge gets its stream.
TEST_F(HostilePeerNetTest, ABurstBeyondTheQueueShareIsNotLost)
{
    const DeviceID id = DeviceID::createRandom();
    RawTcpPeer bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    constexpr int kOtherSystems = 3 * qvr::ClientConnection::kQueueShare;
    bridge.startReading(
        [&](uint16_t commandId, const char*, size_t)
        {
            if (commandId != kUpdatePlugins)
                return;
            for (int i = 0; i < kOtherSystems; ++i)
                bridge.send(meterTypes(id, WellBehavedBridge::kMeterTypes));
            bridge.send(meterSwitch(id, false));
            bridge.send(meterTypes(id, WellBehavedBridge::kMeterTypes));
            bridge.send(meterSwitch(id, true));
        });
    ASSERT_TRUE(bridge.send(announcement(id)));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return bridge.count(kUpdatePlugins) >= 1; }, 5s));
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto bridges = server->findBridge(id);
            return bridges && bridges->meterDataEnabled;
        },
        5s))
        << "its SendMeterData was lost";
    const auto list = bridge.arrivals(kUpdatePlugins).front();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto data = bridge.arrivals(kMeterData);
            return std::count_if(data.begin(), data.end(), [&](auto t) { return t > list; }) >= 5;
        },
        5s))
        << "no stream after its list";
}
} // namespace
