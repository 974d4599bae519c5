// The meter-data server on the private test network with the real avahi-daemon: life
// cycle, advertisement, the bridge handshake, meter data of real instances, time alignment
// and the bridge commands, against a bridge built on the real TCP client.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Ids.h"
#include "metering/MeterTypes.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/AvahiPrograms.h"
#include "testing/BrowsedSystems.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using server_test::ScopedOption;
using server_test::SineFeeder;
using server_test::TestBridge;

class MeterDataServerNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        MeterDataServer::setNetworkEnabled(true);
        server = MeterDataServer::getInstance();
    }

    void TearDown() override
    {
        instances.clear();
        MeterDataServer::setNetworkEnabled(false);
    }

    QVRMeterAudioProcessor& addInstance(bool prepared = true)
    {
        instances.push_back(std::make_unique<QVRMeterAudioProcessor>());
        if (prepared)
            plugin_test::prepare(*instances.back(), 2, 48000.0, 512);
        return *instances.back();
    }

    // Lets the change messages of new instances (which resend their colours) go out before
    // a bridge connects, so what the bridge receives next is the handshake alone.
    static void settle()
    {
        testing_support::pumpUntil([] { return false; }, 50ms);
    }

    // The bridge connects and announces itself (sample peak); done once it has the colours of
    // the given number of instances, the end of the system's answer.
    void handshake(TestBridge& bridge, size_t instanceCount)
    {
        ASSERT_TRUE(bridge.connect(server->port_));
        bridge.announce(MeterTypes::kSamplePeak);
        ASSERT_EQ(bridge.waitFor<UpdatePluginColor>(instanceCount).size(), instanceCount);
    }

    MeterDataServer::PluginInfo infoOf(const PluginID& id)
    {
        return server->findPlugin(id).value_or(MeterDataServer::PluginInfo{});
    }

    // The level and peak a bridge reads for one instance and channel: the first value group
    // of the message's mask.
    static std::pair<float, float> levelAndPeak(const UpdateMeterData& message, unsigned instance,
                                                unsigned channel)
    {
        for (const auto& group : UpdateMeterData::kGroups)
            if ((message.meterTypes_ & group.mask) != 0)
            {
                const float level = message.valueTables_[group.firstTable][instance][channel];
                const int peakTable = group.secondTable >= 0 ? group.secondTable : group.firstTable;
                return {level, message.valueTables_[peakTable][instance][channel]};
            }
        return {-100.0f, -100.0f};
    }

    MeterDataServer* server = nullptr;
    std::vector<std::unique_ptr<QVRMeterAudioProcessor>> instances;
};

//==============================================================================
// Life cycle and advertisement

// Two copies of the plug-in library in one host (a VST3 and an LV2) are two plug-in systems,
// each with a server of its own: the first started keeps the stored DeviceID, the second takes
// one of its own, and both are advertised under their ids. The second keeps its id over a
// stop and a start, and when the first has gone, a new first takes the stored id again.
TEST_F(MeterDataServerNetTest, TwoLibraryCopiesInOneProcessAreTwoSystemsEachWithItsOwnID)
{
    auto first = std::make_unique<MeterDataServer>();
    auto second = std::make_unique<MeterDataServer>();
    const auto stored = DeviceID::fromString(
        first->deviceSettings_->getUserSettings().getValue(DeviceSettings::sDeviceIDKey).toStdString());
    ASSERT_FALSE(stored.isNull());
    first->start();
    second->start();
    ASSERT_TRUE(first->isAdvertised() && second->isAdvertised());
    EXPECT_EQ(first->deviceID_, stored);
    EXPECT_NE(second->deviceID_, stored);
    EXPECT_FALSE(second->deviceID_.isNull());

    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    std::string seen;
    EXPECT_EQ(testing_support::advertisedPort(browser, first->deviceID_, 10s, seen), first->port_) << seen;
    EXPECT_EQ(testing_support::advertisedPort(browser, second->deviceID_, 10s, seen), second->port_) << seen;

    const auto secondID = second->deviceID_;
    second->stop();
    second->start();
    EXPECT_EQ(second->deviceID_, secondID);

    first.reset();
    second->stop();
    second->start();
    EXPECT_EQ(second->deviceID_, secondID) << "its own slot was free: it asks for that one first";
    auto third = std::make_unique<MeterDataServer>();
    third->start();
    EXPECT_EQ(third->deviceID_, stored);
}

TEST_F(MeterDataServerNetTest, FirstInstanceStartsLastStopsNextStartsAgainOnANewPort)
{
    auto running = [this]
    {
        return server->isStarted() && server->isListening() && server->isAdvertised() &&
               server->isNetworkThreadRunning() && server->isTimerRunning() && server->isThreadRunning();
    };
    auto& first = addInstance();
    (void)first;
    EXPECT_TRUE(running());
    const auto id = server->deviceID_;
    const auto port = server->port_;
    EXPECT_NE(port, 0);

    addInstance();
    EXPECT_TRUE(running());
    EXPECT_EQ(server->port_, port) << "a second instance must not restart the server";

    instances.pop_back();
    EXPECT_TRUE(running());
    instances.clear();
    EXPECT_FALSE(server->isStarted());
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(server->isAdvertised());
    EXPECT_FALSE(server->isNetworkThreadRunning()) << "no plug-in code may run after the last instance";
    EXPECT_FALSE(server->isTimerRunning());
    EXPECT_FALSE(server->isThreadRunning());

    // Nothing listens on the old port any more.
    TestBridge stale;
    EXPECT_FALSE(stale.connect(port));

    addInstance();
    EXPECT_TRUE(running());
    EXPECT_EQ(server->deviceID_, id);
    EXPECT_NE(server->port_, port);
    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    bridge.announce();
    EXPECT_EQ(bridge.waitFor<UpdatePlugins>(1).size(), 1u);
}

// The daemon's view through a client no one here wrote.
TEST_F(MeterDataServerNetTest, AvahiBrowseSeesTheSystemWithItsTxtRecordAndPort)
{
    if (!dnssd_test::haveProgram("avahi-browse"))
        GTEST_SKIP() << "avahi-browse (avahi-utils) is not installed";
    addInstance();
    const auto id = server->deviceID_.toString();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;

    // This system's own record (its DeviceID; other tests' systems are "Sprig Meter" too, and
    // one that just ended can stay listed for a moment), once it carries the name.
    auto ownRecord = [&](const std::string& name)
    {
        std::optional<dnssd_test::BrowsedRecord> found;
        testing_support::waitUntil(
            [&]
            {
                for (const auto& record : dnssd_test::browseResolvedIPv4Of("_TesselMeter._tcp", id))
                    if (record.hasTxt("DeviceName=" + name))
                        found = record;
                return found.has_value();
            },
            10s);
        return found;
    };

    const auto record = ownRecord(server->deviceName_);
    ASSERT_TRUE(record) << "service not seen by avahi-browse:\n"
                        << dnssd_test::describe(dnssd_test::browseResolved("_TesselMeter._tcp"));
    const auto& line = record->line;
    // "TesselMeter", or the name the daemon gave it while another system still held that one.
    EXPECT_EQ(record->name.rfind("TesselMeter", 0), 0u) << line;
    EXPECT_NE(line.find(";_TesselMeter._tcp;"), std::string::npos) << line;
    EXPECT_EQ(record->port, std::to_string(server->port_)) << line;
    EXPECT_TRUE(record->hasTxt("Availability=true")) << line;
    EXPECT_TRUE(record->hasTxt("DeviceType=Sprig Meter")) << line;

    const auto oldName = server->deviceName_;
    server->setDeviceName("Stage Left Rig");
    const auto renamed = ownRecord("Stage Left Rig");
    server->setDeviceName(oldName);
    ASSERT_TRUE(renamed) << "the TXT record did not follow the rename:\n"
                         << dnssd_test::describe(dnssd_test::browseResolved("_TesselMeter._tcp"));
    EXPECT_EQ(renamed->port, std::to_string(server->port_)) << renamed->line;
}

// The daemon answers a registration first at once and then again after probing the name on
// the network; a conflict found there is renamed only while those later replies are read.
// The server's timer reads them: the name the daemon registered becomes known.
TEST_F(MeterDataServerNetTest, TheServerReadsTheDaemonsLaterRepliesToItsRegistration)
{
    addInstance();
    ASSERT_NE(server->advertiser_, nullptr);
    ASSERT_TRUE(server->advertiser_->isRegistered());
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return !server->advertiser_->getRegisteredName().empty(); }, 10s))
        << "no reply after the first was read";
    // A system left by an earlier test may hold the plain name for a moment: then "(n)".
    EXPECT_EQ(server->advertiser_->getRegisteredName().rfind("TesselMeter", 0), 0u)
        << server->advertiser_->getRegisteredName();
}

//==============================================================================
// Handshake and meter data

TEST_F(MeterDataServerNetTest, HandshakeThenMeterDataOnlyAfterSendMeterDataWithLevelsInInstanceOrder)
{
    auto& a = addInstance();
    auto& b = addInstance();
    settle();
    TestBridge bridge;
    ASSERT_NO_FATAL_FAILURE(handshake(bridge, 2));
    const auto infos = bridge.all<UpdateDeviceInfo>();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->deviceID_, server->deviceID_);
    EXPECT_EQ(infos[0]->name_.str(), server->deviceName_);
    EXPECT_EQ(infos[0]->deviceType_, 4u);
    const auto plugins = bridge.all<UpdatePlugins>();
    ASSERT_EQ(plugins.size(), 1u);
    ASSERT_EQ(plugins[0]->numPlugins_, 2u);
    EXPECT_EQ(plugins[0]->plugins_[0].pluginID_, a.getPluginID());
    EXPECT_EQ(plugins[0]->plugins_[1].pluginID_, b.getPluginID());
    EXPECT_EQ(plugins[0]->plugins_[0].numChannels_, 2);
    const auto colours = bridge.all<UpdatePluginColor>();
    EXPECT_EQ(colours[0]->pluginID_, a.getPluginID());
    EXPECT_EQ(colours[1]->pluginID_, b.getPluginID());

    SineFeeder minus6(-6.0f), minus12(-12.0f);
    for (int block = 0; block < 20; ++block)
    {
        minus6.feed(a);
        minus12.feed(b);
        testing_support::pumpUntil([] { return false; }, 5ms);
    }
    bridge.collect();
    EXPECT_TRUE(bridge.all<UpdateMeterData>().empty())
        << "meter data before SendMeterData on " << bridge.describe();

    bridge.setMeterData(true);
    std::vector<UpdateMeterData*> messages;
    testing_support::pumpUntil(
        [&]
        {
            minus6.feed(a);
            minus12.feed(b);
            bridge.collect();
            messages = bridge.all<UpdateMeterData>();
            return messages.size() >= 20;
        },
        5s);
    ASSERT_GE(messages.size(), 20u);
    const auto& last = *messages.back();
    EXPECT_EQ(last.deviceID_, server->deviceID_);
    ASSERT_EQ(last.numPlugins_, 2u);
    EXPECT_EQ(last.pluginIDs_[0], a.getPluginID());
    EXPECT_EQ(last.pluginIDs_[1], b.getPluginID());
    EXPECT_EQ(last.numChannels_[0], 2u);
    EXPECT_NE(last.meterTypes_ & MeterTypes::kSamplePeak, 0u);
    EXPECT_NEAR(static_cast<double>(last.blockDuration_), 10666.7, 1.0);
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        EXPECT_NEAR(levelAndPeak(last, 0, channel).second, -6.0f, 0.05f) << channel;
        EXPECT_NEAR(levelAndPeak(last, 1, channel).second, -12.0f, 0.05f) << channel;
    }
    EXPECT_FLOAT_EQ(levelAndPeak(last, 0, 2).first, -100.0f) << "channels past the count stay unset";

    // Off again: the stream stops.
    bridge.setMeterData(false);
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto entry = server->findBridge(bridge.id());
            return entry.has_value() && !entry->meterDataEnabled;
        }));
    // Silence from now on: a message sent after the switch would carry it; messages that
    // were already on their way carry the sine.
    SineFeeder silence(-200.0f);
    for (int block = 0; block < 10; ++block)
    {
        silence.feed(a);
        silence.feed(b);
        testing_support::pumpUntil([] { return false; }, 5ms);
    }
    testing_support::pumpUntil([] { return false; }, 100ms);
    bridge.collect();
    for (auto* message : bridge.all<UpdateMeterData>())
        EXPECT_GT(levelAndPeak(*message, 0, 0).first, -50.0f) << "meter data after SendMeterData off";
}

// Without a bridge the meter-data thread drops what an instance queues (a few times a second
// instead of waking for every block); a bridge that connects later gets meter data at once,
// and none of the blocks from before it came.
TEST_F(MeterDataServerNetTest, WithoutABridgeFramesAreDroppedAndALaterBridgeGetsOnlyNewOnes)
{
    auto& a = addInstance();
    ASSERT_TRUE(server->isThreadRunning());
    settle();
    EXPECT_FALSE(server->framesWanted());
    SineFeeder before(-30.0f);
    for (int block = 0; block < 20; ++block)
        before.feed(a);
    EXPECT_TRUE(testing_support::waitUntil([&] { return a.getQueue().unusedSize() == 8; }, 5s))
        << "queued frames must go back to the instance without a bridge";

    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    bridge.announce(MeterTypes::kSamplePeak);
    ASSERT_EQ(bridge.waitFor<UpdatePluginColor>(1).size(), 1u);
    bridge.setMeterData(true);
    ASSERT_TRUE(testing_support::pumpUntil([this] { return server->framesWanted(); }, 5s));

    SineFeeder now(-6.0f);
    std::vector<UpdateMeterData*> messages;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            now.feed(a);
            bridge.collect();
            messages = bridge.all<UpdateMeterData>();
            return messages.size() >= 5;
        },
        5s));
    for (auto* message : messages)
        EXPECT_GT(levelAndPeak(*message, 0, 0).second, -20.0f) << "a frame from before the bridge came";
}

// Whether the message places the instance, and the level a bridge reads for its first channel.
std::optional<float> placedLevel(const UpdateMeterData& message, const PluginID& id)
{
    for (unsigned i = 0; i < std::min(message.numPlugins_, UpdateMeterData::kMaxPlugins); ++i)
        if (message.pluginIDs_[i] == id)
            for (const auto& group : UpdateMeterData::kGroups)
                if ((message.meterTypes_ & group.mask) != 0)
                    return message.valueTables_[group.firstTable][i][0];
    return std::nullopt;
}

// A host that deactivates an instance (and so stops calling it) while the others play: the
// bridge sees that instance fall to the floor within the stall time instead of keeping its
// last level; and with every instance stopped the floors still come.
TEST_F(MeterDataServerNetTest, AnInstanceTheHostStopsCallingFallsToTheFloorAtTheBridge)
{
    using Clock = std::chrono::steady_clock;
    auto& a = addInstance();
    auto& b = addInstance();
    settle();
    TestBridge bridge;
    ASSERT_NO_FATAL_FAILURE(handshake(bridge, 2));
    bridge.setMeterData(true);

    SineFeeder feedA(-6.0f), feedB(-12.0f);
    auto lastFeed = Clock::now();
    // Blocks in real time, 10 ms apart, for every instance still called.
    auto play = [&](std::initializer_list<QVRMeterAudioProcessor*> called)
    {
        if (Clock::now() - lastFeed < 10ms)
            return;
        lastFeed = Clock::now();
        for (auto* instance : called)
            (instance == &a ? feedA : feedB).feed(*instance);
    };
    auto latestLevelOf = [&](const PluginID& id) -> std::optional<float>
    {
        std::optional<float> level;
        for (auto* message : bridge.all<UpdateMeterData>())
            if (const auto placed = placedLevel(*message, id))
                level = placed;
        return level;
    };
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            play({&a, &b});
            const auto level = latestLevelOf(b.getPluginID());
            return level && std::abs(*level + 12.0f) < 0.5f;
        },
        5s))
        << "b's level never reached the bridge: " << bridge.describe();

    b.releaseResources();
    bridge.clear();
    const auto deactivated = Clock::now();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            play({&a});
            const auto level = latestLevelOf(b.getPluginID());
            return level && *level <= -100.0f;
        },
        5s))
        << "a deactivated instance kept its level at the bridge";
    std::cout << "deactivated instance at the floor "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deactivated).count()
              << " ms after its last block" << std::endl;
    const auto aLevel = latestLevelOf(a.getPluginID());
    ASSERT_TRUE(aLevel.has_value());
    EXPECT_NEAR(*aLevel, -6.0f, 0.5f) << "the instance still called keeps its level";

    // Nothing is called any more: the other one falls as well.
    bridge.clear();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto level = latestLevelOf(a.getPluginID());
            return level && *level <= -100.0f;
        },
        5s))
        << "with no instance called the last levels stayed: " << bridge.describe();
}

// A bridge whose network stalls for a while (a cable pulled and put back: the connection
// survives) must be shown what is metered now once the stream flows again, not the stall's
// blocks replayed. Here the peer stops reading, with a small receive buffer, so that what the
// server sends meanwhile waits on the server's side; each block's size is its number, which
// the message carries, so the peer knows how old every message it reads is.
TEST_F(MeterDataServerNetTest, AfterAStallThePeerGetsTheLevelsOfNowNotThePastReplayed)
{
    using Clock = std::chrono::steady_clock;
    // Enough instances that a message is a few kilobytes, so that the kernels' buffers on both
    // sides hold only a few of them and the server's own queue of the stalled peer shows.
    constexpr int kInstances = 100;
    for (int i = 0; i < kInstances; ++i)
        addInstance();
    settle();
    // What the peer's reading thread writes: made before the peer, so that they outlive the
    // thread, which the peer's end joins.
    std::mutex mutex;
    std::vector<std::pair<int64_t, Clock::time_point>> received; // block number, arrival
    size_t messageSize = 0;
    testing_support::RawTcpPeer peer(4096);
    ASSERT_TRUE(peer.connect(server->port_));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return server->framesWanted(); }, 5s));

    constexpr int kStallBlocks = 200; // 2 s of 10 ms blocks
    constexpr int kBlocks = 320;      // then 1.2 s more while the peer reads again
    std::vector<Clock::time_point> fedAt(kBlocks + 1);
    std::vector<std::unique_ptr<SineFeeder>> feeders;
    for (int i = 0; i < kInstances; ++i)
        feeders.push_back(std::make_unique<SineFeeder>(-6.0f));
    auto onMessage = [&](uint16_t id, const char* data, size_t size)
    {
        if (id != UpdateMeterData::kCommandType)
            return;
        auto message = std::make_unique<UpdateMeterData>();
        message->read(data, static_cast<unsigned>(size));
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(static_cast<int64_t>(message->numSamples_), Clock::now());
        messageSize = std::max(messageSize, size);
    };

    int block = 0;
    auto next = Clock::now();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            if (Clock::now() < next)
                return false;
            next += 10ms;
            ++block;
            fedAt[static_cast<size_t>(block)] = Clock::now();
            for (int i = 0; i < kInstances; ++i)
                feeders[static_cast<size_t>(i)]->feed(*instances[static_cast<size_t>(i)], block);
            if (block == kStallBlocks)
                peer.startReading(onMessage);
            return block == kBlocks;
        },
        20s));
    testing_support::pumpFor(300ms);
    ASSERT_TRUE(peer.isOpen());
    EXPECT_FALSE(peer.closedByServer()) << "a stalled peer keeps its connection";

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(received.empty());
    // Older than the time a meter message may wait for its peer (with room for a busy machine)
    // means it waited out the stall.
    constexpr auto kStale = 500ms;
    int stale = 0;
    int64_t newest = 0;
    for (const auto& [number, arrival] : received)
    {
        if (number == 0)
            continue; // the floors sent once the blocks stopped at the end
        ASSERT_GE(number, 1);
        ASSERT_LE(number, kBlocks);
        if (arrival - fedAt[static_cast<size_t>(number)] > kStale)
            ++stale;
        newest = std::max(newest, number);
    }
    std::cout << received.size() << " messages of " << messageSize << " bytes after the stall, " << stale
              << " of them older than " << kStale.count() << " ms" << std::endl;
    // What the two kernels held when the stall began (the peer's receive buffer, the server's
    // unsent bytes) arrives late whatever the server does; nothing beyond that may.
    EXPECT_LE(stale, 12) << "the stall's blocks were replayed";
    EXPECT_GE(newest, kBlocks - 5) << "the stream goes on with the newest blocks";
}

//==============================================================================
// Time alignment (the cycles are run by hand: the thread and the timer stay out)

class TimeAlignmentNetTest : public MeterDataServerNetTest
{
protected:
    void SetUp() override
    {
        MeterDataServerNetTest::SetUp();
        if (IsSkipped())
            return;
        a = &addInstance();
        b = &addInstance();
        plugin_test::drain(a->getQueue());
        plugin_test::drain(b->getQueue());
        // A connection that never announces itself gets every message.
        ASSERT_TRUE(bridge.connect(server->port_));
        ASSERT_TRUE(testing_support::waitUntil([this] { return server->getNumConnections() == 1; }));
    }

    std::vector<unsigned> countsReceived(size_t expected)
    {
        std::vector<unsigned> counts;
        for (auto* message : bridge.waitWithoutPumping<UpdateMeterData>(expected, 2s))
            counts.push_back(message->numPlugins_);
        return counts;
    }

    ScopedOption<StartupOptionBool, bool> noThread{sUpdateMeterDataInThread, false};
    QVRMeterAudioProcessor* a = nullptr;
    QVRMeterAudioProcessor* b = nullptr;
    SineFeeder feedA{-6.0f}, feedB{-6.0f};
    TestBridge bridge;
};

TEST_F(TimeAlignmentNetTest, ALateInstanceIsWaitedForAStalledOneIsLeftOutAfterTheTimeout)
{
    ASSERT_EQ(server->meterDataWaitTimeout_, 5);
    ASSERT_FALSE(server->isThreadRunning());

    // 3 ms late: the first pass waits, the pass after its frame sends both.
    feedA.feed(*a);
    server->sendMeterData();
    std::this_thread::sleep_for(3ms);
    feedB.feed(*b);
    server->sendMeterData();

    // Stalled for 10 ms: sent without it after the wait time, then not waited for again.
    feedA.feed(*a);
    server->sendMeterData();
    std::this_thread::sleep_for(10ms);
    server->sendMeterData();
    feedA.feed(*a);
    server->sendMeterData();

    const auto counts = countsReceived(3);
    EXPECT_EQ(counts, (std::vector<unsigned>{2, 1, 1}));
    const auto messages = bridge.all<UpdateMeterData>();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]->pluginIDs_[0], a->getPluginID());
    // A one-instance message carries nothing of the second instance of an earlier message.
    for (auto* message : {messages[1], messages[2]})
    {
        EXPECT_TRUE(message->pluginIDs_[1].isNull());
        EXPECT_FLOAT_EQ(levelAndPeak(*message, 1, 0).first, -100.0f);
    }
    for (auto* queue : {&a->getQueue(), &b->getQueue()})
        EXPECT_EQ(queue->unusedSize() + queue->pendingSize(), 8);
}

TEST_F(TimeAlignmentNetTest, ABusySendLockDropsTheMessageAndStillReturnsEveryFrame)
{
    {
        const auto busy = server->holdSending();
        for (int i = 0; i < 3; ++i)
        {
            feedA.feed(*a);
            feedB.feed(*b);
            std::thread pass([this] { server->sendMeterData(); });
            pass.join();
        }
        for (auto* queue : {&a->getQueue(), &b->getQueue()})
        {
            EXPECT_EQ(queue->unusedSize(), 8) << "every frame comes back to the unused ring";
            EXPECT_EQ(queue->pendingSize(), 0);
        }
    }
    feedA.feed(*a);
    feedB.feed(*b);
    server->sendMeterData();
    EXPECT_EQ(countsReceived(1), (std::vector<unsigned>{2}));
    std::this_thread::sleep_for(50ms);
    bridge.collect();
    EXPECT_EQ(bridge.all<UpdateMeterData>().size(), 1u) << "the dropped passes must not be sent late";
}

TEST_F(TimeAlignmentNetTest, AlternativePathDiscardsTheShorterBlockAndWaitsForAnAlignedOne)
{
    ScopedOption<StartupOptionBool, bool> alternative(sSendMeterData1Dot2, true);
    feedA.feed(*a, 1024);
    feedB.feed(*b, 512);
    // B's 512-sample frame is given back unsent and B has no other: nothing goes out.
    server->sendMeterData_1dot2();
    feedB.feed(*b, 1024);
    server->sendMeterData_1dot2();
    EXPECT_EQ(countsReceived(1), (std::vector<unsigned>{2}));
    const auto messages = bridge.all<UpdateMeterData>();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->numSamples_, 1024u);
    for (auto* queue : {&a->getQueue(), &b->getQueue()})
        EXPECT_EQ(queue->unusedSize(), 8);
}

//==============================================================================
// Bridge commands

TEST_F(MeterDataServerNetTest, BridgeCommandsZoomCollapseColoursClipsAndLatencyProbe)
{
    auto& a = addInstance();
    auto& b = addInstance();
    settle();
    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    bridge.announce();
    ASSERT_EQ(bridge.waitFor<UpdatePluginColor>(2).size(), 2u);
    bridge.clear();

    // Zoom and collapse are stored and not answered.
    auto* zoom = new UpdateZoomMeter();
    zoom->pluginID_ = a.getPluginID();
    zoom->zoom_ = 1;
    bridge.send(zoom);
    auto* collapse = new UpdateCollapseMeter();
    collapse->pluginID_ = b.getPluginID();
    collapse->collapsed_ = 1;
    bridge.send(collapse);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return infoOf(a.getPluginID()).zoom == 1 && infoOf(b.getPluginID()).collapsed == 1; }));
    EXPECT_EQ(infoOf(a.getPluginID()).collapsed, 0);
    EXPECT_EQ(infoOf(b.getPluginID()).zoom, 0);

    // Colours: one, then all in list order, with the segments of the instance's gradient.
    auto* get = new GetPluginColor();
    get->pluginID_ = b.getPluginID();
    bridge.send(get);
    auto colours = bridge.waitFor<UpdatePluginColor>(1);
    ASSERT_EQ(colours.size(), 1u);
    bridge.collect();
    EXPECT_EQ(bridge.receivedCount(), 1u) << "zoom and collapse must not be answered";
    EXPECT_EQ(colours[0]->pluginID_, b.getPluginID());
    EXPECT_EQ(colours[0]->headerDeviceID_, server->deviceID_);
    const auto gradient = b.getPluginSettings().settings_.getChildWithName(Ids::meterColor);
    ASSERT_EQ(static_cast<int>(colours[0]->numColors_), gradient.getNumChildren());
    ASSERT_GT(gradient.getNumChildren(), 0);
    EXPECT_FLOAT_EQ(colours[0]->colors_[0].position_,
                    static_cast<float>(static_cast<double>(gradient.getChild(0).getProperty(Ids::x))));
    EXPECT_EQ(colours[0]->colors_[0].color_,
              juce::Colour::fromString(gradient.getChild(0).getProperty(Ids::color).toString()).getARGB());
    bridge.clear();
    bridge.send(new GetAllPluginColors());
    colours = bridge.waitFor<UpdatePluginColor>(2);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0]->pluginID_, a.getPluginID());
    EXPECT_EQ(colours[1]->pluginID_, b.getPluginID());

    // Clips: one instance, then every instance; each request is echoed to the bridges.
    auto clipAll = [&]
    {
        SineFeeder loud(+6.0f);
        loud.feed(a);
        loud.feed(b);
    };
    auto clipped = [](QVRMeterAudioProcessor& p)
    { return p.getLevelSource().getClip(0, p.getLevelSource().meterTypes); };
    clipAll();
    ASSERT_TRUE(clipped(a));
    ASSERT_TRUE(clipped(b));
    bridge.clear();
    auto* clearA = new ClearMeterClipIndicator();
    clearA->pluginID_ = a.getPluginID();
    bridge.send(clearA);
    auto echoes = bridge.waitFor<ClearMeterClipIndicator>(1);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0]->pluginID_, a.getPluginID());
    EXPECT_FALSE(clipped(a));
    EXPECT_TRUE(clipped(b));
    clipAll();
    bridge.clear();
    bridge.send(new ClearMeterClipIndicator());
    echoes = bridge.waitFor<ClearMeterClipIndicator>(1);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_TRUE(echoes[0]->pluginID_.isNull());
    EXPECT_FALSE(clipped(a));
    EXPECT_FALSE(clipped(b));

    // Latency probe: the same two values come back.
    auto* probe = new SystemLatencyCheck();
    probe->counter_ = 7;
    probe->timeMs_ = 1234567890123ULL;
    bridge.send(probe);
    const auto responses = bridge.waitFor<SystemLatencyCheckResponse>(1);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0]->counter_, 7u);
    EXPECT_EQ(responses[0]->timeMs_, 1234567890123ULL);
}

TEST_F(MeterDataServerNetTest, InstancesMeasureTheUnionOfTheConnectedBridgesMeterTypes)
{
    auto& a = addInstance();
    auto& b = addInstance();
    auto measuresOnly = [&](uint64_t mask)
    {
        return testing_support::pumpUntil(
            [&] { return a.bridgeMeterTypes_ == mask && b.bridgeMeterTypes_ == mask; });
    };

    TestBridge first, second;
    ASSERT_TRUE(first.connect(server->port_));
    ASSERT_TRUE(second.connect(server->port_));
    first.announce(0x3);
    EXPECT_TRUE(measuresOnly(0x3));
    second.announce(0x4);
    EXPECT_TRUE(measuresOnly(0x7));
    EXPECT_NE(a.getLevelSource().meterTypes & 0x7, 0u);

    // One bridge's change leaves the other's types alone.
    auto* types = new UpdateMeasureMeterTypes();
    types->deviceID_ = first.id();
    types->meterTypes_ = 0x1;
    first.send(types);
    EXPECT_TRUE(measuresOnly(0x5));

    // A bridge that goes away takes its types (and its registry entry) with it.
    second.close();
    EXPECT_TRUE(measuresOnly(0x1));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return server->getNumBridges() == 1; }));
    EXPECT_TRUE(server->findBridge(first.id()).has_value());

    // A new instance measures what the bridges want from the start.
    auto& c = addInstance();
    EXPECT_EQ(c.bridgeMeterTypes_, 0x1u);
}

// A bridge that asks for another type adds that type's group to the messages and changes
// nothing of what the instance shows in its own window (its own type, read from its level
// source as the editor's meter reads it) nor of the instance's own group on the wire.
TEST_F(MeterDataServerNetTest, ABridgesTypeLeavesTheInstancesOwnTypeAndGroupAsTheyWere)
{
    auto& instance = addInstance();
    const uint64_t own = instance.getBallisticsType();
    // The default own type reads a steady sine at its peak.
    ASSERT_TRUE(own == MeterTypes::kInstant || own == MeterTypes::kSamplePeak) << own;
    const int ownTable = UpdateMeterData::kGroups[MeterTypes::groupOf(own)].firstTable;
    settle();
    TestBridge bridge;
    ASSERT_NO_FATAL_FAILURE(handshake(bridge, 1));
    auto* rms = new UpdateMeasureMeterTypes();
    rms->deviceID_ = bridge.id();
    rms->meterTypes_ = MeterTypes::kRMS;
    bridge.send(rms);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return instance.bridgeMeterTypes_ == MeterTypes::kRMS; }));
    EXPECT_EQ(instance.getBallisticsType(), own);

    bridge.keepMeterData(true);
    bridge.setMeterData(true);
    SineFeeder minus18(-18.0f);
    for (int block = 0; block < 150; ++block)
    {
        minus18.feed(instance, 1024);
        if (block % 10 == 0)
            testing_support::pumpUntil([] { return false; }, 2ms);
    }
    auto& source = instance.getLevelSource();
    EXPECT_NEAR(source.getLevel(0, own), -18.0f, 0.01f) << "the instance's own window";
    EXPECT_NEAR(source.getPeak(0, own), -18.0f, 0.01f);
    EXPECT_NEAR(source.getLevel(0, MeterTypes::kRMS), -21.01f, 0.02f);

    UpdateMeterData* last = nullptr;
    testing_support::pumpUntil(
        [&]
        {
            const auto messages = bridge.all<UpdateMeterData>();
            last = messages.empty() ? nullptr : messages.back();
            return last != nullptr && last->meterTypes_ == (own | MeterTypes::kRMS) &&
                   last->valueTables_[ownTable][0][0] > -50.0f;
        });
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->meterTypes_, own | MeterTypes::kRMS);
    EXPECT_NEAR(last->valueTables_[ownTable][0][0], -18.0f, 0.01f) << "the instance's own group";
    EXPECT_NEAR(last->valueTables_[3][0][0], -21.01f, 0.02f) << "the RMS group";
}

TEST_F(MeterDataServerNetTest, CapsInstanceListAt256AndNamesAndSegmentsAt64)
{
    for (int i = 0; i < 300; ++i)
        addInstance(false);
    settle();
    const std::string longName(70, 'n');
    instances[1]->setTrackName(longName);
    auto& gradient = instances[2]->getPluginSettings().meterColor_;
    for (int i = gradient.getNumChildren(); i < 70; ++i)
    {
        juce::ValueTree segment(Ids::ColorSegment);
        segment.setProperty(Ids::x, -1.0 * i, nullptr);
        segment.setProperty(Ids::color, "ff102030", nullptr);
        gradient.appendChild(segment, nullptr);
    }
    const auto oldName = server->deviceName_;
    server->setDeviceName(std::string(70, 'd'));

    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    bridge.announce();
    const auto lists = bridge.waitFor<UpdatePlugins>(1);
    server->setDeviceName(oldName);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->numPlugins_, 256u);
    EXPECT_EQ(lists[0]->plugins_[255].pluginID_, instances[255]->getPluginID());
    EXPECT_EQ(lists[0]->plugins_[1].name_.str(), std::string(64, 'n'));
    const auto infos = bridge.all<UpdateDeviceInfo>();
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0]->name_.str(), std::string(64, 'd'));

    // The handshake's colour messages (the first ones fit the connection's send ring).
    const auto colours = bridge.waitFor<UpdatePluginColor>(3);
    ASSERT_GE(colours.size(), 3u);
    ASSERT_EQ(colours[2]->pluginID_, instances[2]->getPluginID());
    EXPECT_EQ(colours[2]->numColors_, 64u);
}
} // namespace
