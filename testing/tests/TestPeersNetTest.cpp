// The shared test peers against each other over loopback: the test bridge on the real TCP
// client, the scripted fake plug-in system and the raw TCP peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/DeviceData.h"
#include "foundation/QVRBonjourBrowser.h"
#include "testing/FakePluginSystem.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::FakePluginSystem;
using testing_support::TestBridge;

class TestPeersNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kick_.name = "Kick";
        kick_.numChannels = 1;
        kick_.channelFormat = 1;
        snare_.name = "Snare";
        snare_.colours = {{0.0f, 0xFF112233u}, {-20.0f, 0xFF445566u}};
        fake_.setInstances({kick_, snare_});
    }

    // A bridge that connected and announced itself, with the handshake answered.
    void join(TestBridge& bridge, bool meterData)
    {
        ASSERT_TRUE(bridge.connect(fake_.port()));
        bridge.announce(0x2);
        if (meterData)
            bridge.setMeterData(true);
        ASSERT_EQ(bridge.waitWithoutPumping<UpdatePluginColor>(2, 5000ms).size(), 2u) << bridge.describe();
    }

    FakePluginSystem::Instance kick_;
    FakePluginSystem::Instance snare_;
    FakePluginSystem fake_;
};

TEST_F(TestPeersNetTest, theFakeAnswersTheHandshakeAndKeepsWhatTheBridgeSent)
{
    TestBridge bridge;
    join(bridge, false);
    const auto infos = bridge.all<UpdateDeviceInfo>();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->deviceID_, fake_.id());
    const auto lists = bridge.all<UpdatePlugins>();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0]->numPlugins_, 2u);
    EXPECT_EQ(lists[0]->plugins_[0].name_.str(), "Kick");
    EXPECT_EQ(lists[0]->plugins_[0].numChannels_, 1);
    EXPECT_EQ(lists[0]->plugins_[1].pluginID_, snare_.id);
    const auto colours = bridge.all<UpdatePluginColor>();
    EXPECT_EQ(colours[1]->pluginID_, snare_.id);
    ASSERT_EQ(colours[1]->numColors_, 2u);
    EXPECT_EQ(colours[1]->colors_[1].color_, 0xFF445566u);

    ASSERT_TRUE(fake_.waitForReceived<UpdateMeasureMeterTypes>(1));
    EXPECT_EQ(fake_.received<UpdateDeviceInfo>().front()->deviceID_, bridge.id());
    EXPECT_EQ(fake_.received<UpdateMeasureMeterTypes>().front()->meterTypes_, 0x2u);

    // A scripted change reaches the bridge as the plug-in system would send it.
    fake_.setColours(kick_.id, {{0.0f, 0xFF00FF00u}});
    fake_.sendTransportState(1);
    ASSERT_EQ(bridge.waitWithoutPumping<UpdateTransportState>(1, 5000ms).size(), 1u);
    EXPECT_EQ(bridge.all<UpdatePluginColor>().back()->colors_[0].color_, 0xFF00FF00u);
    EXPECT_EQ(bridge.all<UpdateTransportState>().front()->transportState_, 1u);
}

TEST_F(TestPeersNetTest, meterDataGoesAtItsRateToTheBridgesThatAskedAndGapsAreSeen)
{
    TestBridge listening;
    TestBridge silent;
    join(listening, true);
    join(silent, false);
    ASSERT_TRUE(testing_support::waitUntil([&] { return fake_.meterBridgeCount() == 1; }));
    fake_.setMeterLevel(-12.0f);
    fake_.startMeterData(5ms);

    const auto meters = listening.waitWithoutPumping<UpdateMeterData>(10, 5000ms);
    ASSERT_GE(meters.size(), 10u);
    ASSERT_EQ(meters[0]->numPlugins_, 2u);
    EXPECT_EQ(meters[0]->pluginIDs_[1], snare_.id);
    EXPECT_EQ(meters[0]->numChannels_[0], 1u);
    EXPECT_EQ(meters[0]->valueTables_[1][1][1], -12.0f);
    EXPECT_EQ(meters[0]->valueTables_[1][0][1], UpdateMeterData::kUnsetLevel); // Kick is mono
    EXPECT_GE(listening.meterMessageCount(), 10u);
    listening.keepMeterData(false); // from here on only the timing counts

    // A pause in the stream shows as a gap at least as long as the pause.
    fake_.stopMeterData();
    ASSERT_TRUE(fake_.flush());
    // Every message sent has arrived or was dropped on the way (a busy machine may do that).
    const auto accounted = [&]
    {
        return listening.meterMessageCount() + listening.droppedMeterDataCount() + fake_.meterMessagesDropped() ==
               fake_.meterMessagesSent();
    };
    ASSERT_TRUE(testing_support::waitUntil(accounted)) << listening.meterMessageCount() << " of "
                                                       << fake_.meterMessagesSent();
    const auto before = listening.meterMessageCount();
    std::this_thread::sleep_for(150ms); // the pause itself
    fake_.startMeterData(5ms);
    ASSERT_TRUE(testing_support::waitUntil([&] { return listening.meterMessageCount() > before + 3; }));
    // The pause is among the gaps over 100 ms (a loaded machine may add others).
    const auto gaps = listening.meterGapsOver(100ms);
    ASSERT_FALSE(gaps.empty());
    EXPECT_GE(*std::max_element(gaps.begin(), gaps.end()), 150ms);
    EXPECT_GE(listening.longestMeterGap(), 150ms);

    listening.resetMeterTiming();
    EXPECT_EQ(listening.meterMessageCount(), 0u);
    EXPECT_TRUE(silent.all<UpdateMeterData>().empty());
    EXPECT_EQ(silent.meterMessageCount(), 0u);
}

TEST_F(TestPeersNetTest, aBridgeThatOnlyTimesTheStreamKeepsNoMeterMessage)
{
    TestBridge bridge;
    bridge.keepMeterData(false);
    join(bridge, true);
    fake_.startMeterData(2ms);
    ASSERT_TRUE(testing_support::waitUntil([&] { return bridge.meterMessageCount() >= 20; }));
    EXPECT_TRUE(bridge.all<UpdateMeterData>().empty());
    EXPECT_EQ(bridge.meterArrivals().size(), bridge.meterMessageCount());
}

// Hostile input from the fake reaches the bridge's real client as written.
TEST_F(TestPeersNetTest, hostileInputReachesTheBridgeAsScripted)
{
    TestBridge bridge;
    join(bridge, false);

    // A well-framed message of an unknown id is skipped; the next one arrives whole.
    fake_.sendBogusHeader(999, 3, {'a', 'b', 'c'});
    fake_.sendTransportState(2);
    ASSERT_EQ(bridge.waitWithoutPumping<UpdateTransportState>(1, 5000ms).size(), 1u);
    EXPECT_EQ(bridge.all<UpdateTransportState>().front()->transportState_, 2u);
    EXPECT_TRUE(bridge.isConnected());

    // A header announcing more than a message may hold ends the connection.
    fake_.sendBogusHeader(UpdatePlugins::kCommandType, 40000, {});
    EXPECT_TRUE(testing_support::waitUntil([&] { return bridge.isDisconnected(); }));
}

TEST_F(TestPeersNetTest, aTruncatedMessageThenACloseEndsTheBridgeConnection)
{
    TestBridge bridge;
    join(bridge, false);
    UpdateTransportState state;
    state.transportState_ = 7;
    fake_.sendTruncated(state, 50);
    ASSERT_TRUE(fake_.flush());
    fake_.dropBridges();
    EXPECT_TRUE(testing_support::waitUntil([&] { return bridge.isDisconnected(); }));
    EXPECT_TRUE(bridge.all<UpdateTransportState>().empty());
}

TEST_F(TestPeersNetTest, aRawPeerSpeaksToTheFakeByteByByte)
{
    testing_support::RawTcpPeer peer;
    ASSERT_TRUE(peer.connect(fake_.port()));
    UpdateDeviceInfo info;
    info.deviceID_ = DeviceID::createRandom();
    auto bytes = FakePluginSystem::wireBytes(info);
    // Sent in two pieces with a pause: the fake must put the message together.
    ASSERT_TRUE(peer.send(std::vector<char>(bytes.begin(), bytes.begin() + 10)));
    ASSERT_TRUE(peer.send(std::vector<char>(bytes.begin() + 10, bytes.end())));
    testing_support::ReceivedMessage reply;
    ASSERT_EQ(peer.readMessage(reply), testing_support::ReadResult::Complete);
    EXPECT_EQ(reply.id, UpdateDeviceInfo::kCommandType);
    ASSERT_TRUE(fake_.waitForReceived<UpdateDeviceInfo>(1));
    EXPECT_EQ(fake_.received<UpdateDeviceInfo>().front()->deviceID_, info.deviceID_);

    // Holding without reading keeps the connection; the fake's close is seen.
    EXPECT_TRUE(fake_.waitForBridges(1));
    fake_.dropBridges();
    EXPECT_TRUE(peer.waitForClose(5000ms));
    EXPECT_EQ(fake_.bridgeCount(), 0u);
}

// The raw peer reading on its own thread: whole messages reach the hook with their arrival
// times, a command goes out as the protocol writes it, and the server's close is seen.
TEST_F(TestPeersNetTest, aRawPeerReadingInTheBackgroundTimesWhatArrives)
{
    testing_support::RawTcpPeer peer(4096);
    ASSERT_TRUE(peer.connect(fake_.port()));
    std::atomic<size_t> hooked{0};
    peer.startReading(
        [&](uint16_t id, const char* data, size_t size)
        {
            const auto* header = reinterpret_cast<const unsigned char*>(data);
            if (id == (header[0] | (header[1] << 8)) && size >= testing_support::kWireHeaderSize)
                ++hooked;
        });
    const auto from = std::chrono::steady_clock::now();
    // A bare header is a whole message to the fake, the command after it is read as well.
    ASSERT_TRUE(peer.send(testing_support::headerOnly(999)));
    UpdateDeviceInfo info;
    info.deviceID_ = DeviceID::createRandom();
    ASSERT_TRUE(peer.send(info));
    ASSERT_TRUE(fake_.waitForReceived<UpdateDeviceInfo>(1));
    EXPECT_EQ(fake_.received<UpdateDeviceInfo>().front()->deviceID_, info.deviceID_);

    // The handshake's answer: device info, instance list and a colour table per instance.
    ASSERT_TRUE(testing_support::waitUntil([&] { return peer.count(UpdatePluginColor::kCommandType) == 2; }));
    EXPECT_EQ(peer.count(UpdateDeviceInfo::kCommandType), 1u);
    EXPECT_EQ(peer.count(UpdatePlugins::kCommandType), 1u);
    EXPECT_EQ(hooked.load(), 4u);
    const auto to = std::chrono::steady_clock::now();
    const auto arrived = peer.arrivals(UpdatePlugins::kCommandType).front();
    EXPECT_EQ(peer.longestGap(UpdatePlugins::kCommandType, from, to), std::max(arrived - from, to - arrived));
    EXPECT_EQ(peer.longestGap(UpdateTransportState::kCommandType, from, to), to - from) << "none arrived";

    EXPECT_FALSE(peer.closedByServer());
    fake_.dropBridges();
    EXPECT_TRUE(testing_support::waitUntil([&] { return peer.closedByServer(); }));
}

TEST(FakePluginSystemDiscovery, anAdvertisedFakeIsFoundWithItsIdAndEdition)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    FakePluginSystem fake;
    ASSERT_TRUE(fake.advertise());
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse(QVRConstants::sPluginServiceType, 0xFFFFFFFFu));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return browser.getAvailableDevices().count(fake.id()) == 1; },
                                           10000ms));
    const auto device = browser.getAvailableDevices().at(fake.id());
    EXPECT_EQ(device.deviceType, DeviceData::kDeviceType_SprigMeter);
    ASSERT_FALSE(device.endpoints.empty());
    EXPECT_EQ(device.endpoints.begin()->second, fake.port());
}
} // namespace
