// End to end through a real plug-in load: the built VST3 bundle, hosted here as a DAW
// would, is found by DNS-SD, connected by a bridge and fed a known signal; the bridge
// decodes the expected levels from the UpdateMeterData it receives.
#include <gtest/gtest.h>

#include "foundation/QVRBonjourBrowser.h"
#include "metering/MeterTypes.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
#include "plugin/tests/HostedVst3.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using server_test::TestBridge;

TEST(Vst3EndToEndSystemTest, HostedPluginStreamsTheLevelsOfItsInput)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    host_test::HostedSystem hosted;
    ASSERT_TRUE(hosted.prepare(*MeterDataServer::getInstance()->deviceSettings_));

    juce::String error;
    auto instance = hosted.host.load(error);
    ASSERT_NE(instance, nullptr) << error;

    std::string seen;
    const auto port = host_test::advertisedPort(hosted.browser, hosted.id, 10s, seen);
    ASSERT_NE(port, 0) << "the hosted plug-in was not found by DNS-SD; seen: " << seen;

    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(port));
    bridge.announce(MeterTypes::kSamplePeak);
    const auto lists = bridge.waitFor<UpdatePlugins>(1);
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back()->numPlugins_, 1u);
    const auto pluginID = lists.back()->plugins_[0].pluginID_;
    bridge.setMeterData(true);

    server_test::SineFeeder sine(-6.0f);
    juce::MidiBuffer midi;
    std::vector<UpdateMeterData*> messages;
    testing_support::pumpUntil(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            sine.fill(buffer);
            instance->processBlock(buffer, midi);
            bridge.collect();
            messages = bridge.all<UpdateMeterData>();
            // Forty blocks of 512: the sample-peak ballistics (0.1 s attack) have come to rest.
            return messages.size() >= 40;
        },
        10s);
    ASSERT_GE(messages.size(), 40u) << bridge.describe();
    const auto& last = *messages.back();
    ASSERT_EQ(last.numPlugins_, 1u);
    EXPECT_EQ(last.pluginIDs_[0], pluginID);
    EXPECT_EQ(last.numChannels_[0], 2u);
    ASSERT_NE(last.meterTypes_ & MeterTypes::kSamplePeak, 0u);
    for (unsigned channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(last.valueTables_[1][0][channel], -6.0f, 0.05f) << channel;

    bridge.close();
    instance->releaseResources();
    instance.reset();
    EXPECT_TRUE(host_test::waitUntilWithdrawn(hosted.id, 10s));
}
} // namespace
