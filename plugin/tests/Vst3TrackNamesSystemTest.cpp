// Track names through a real plug-in load: the built VST3 bundle hosted here as a DAW does
// it (each instance told its track's name, then prepared, on the host's own thread, while
// the plug-in's message thread applies the name), with bridges that connect after the first
// track and after the last. Every bridge ends with every track's own name, never the number
// an instance goes by before the host names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metering/MeterTypes.h"
#include "plugin/MeterDataServer.h"
#include "plugin/tests/HostedVst3.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using server_test::TestBridge;
using Names = std::vector<std::string>;

const Names kTracks = {"Kick", "Snare", "Hi-Hat", "Bass", "Keys", "Guitar", "Vocal", "Room"};

// The names of the last instance list the bridge received.
Names lastList(TestBridge& bridge)
{
    const auto lists = bridge.all<UpdatePlugins>();
    Names names;
    if (!lists.empty())
        for (uint32_t i = 0; i < lists.back()->numPlugins_; ++i)
            names.push_back(lists.back()->plugins_[i].name_.str());
    return names;
}

std::string describe(const Names& names)
{
    std::string text;
    for (const auto& name : names)
        text += "[" + name + "] ";
    return names.empty() ? "(no list)" : text;
}

TEST(Vst3TrackNamesSystemTest, EveryBridgeGetsTheNameTheHostGaveEachTrack)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    host_test::HostedSystem hosted;
    ASSERT_TRUE(hosted.prepare(*MeterDataServer::getInstance()->deviceSettings_));

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    juce::String error;
    instances.push_back(hosted.host.load(error, kTracks[0]));
    ASSERT_NE(instances.back(), nullptr) << error;

    std::string seen;
    const auto port = host_test::advertisedPort(hosted.browser, hosted.id, 10s, seen);
    ASSERT_NE(port, 0) << "the hosted plug-in was not found by DNS-SD; seen: " << seen;
    TestBridge early;
    ASSERT_TRUE(early.connect(port));
    early.announce(MeterTypes::kSamplePeak);

    for (size_t i = 1; i < kTracks.size(); ++i)
    {
        instances.push_back(hosted.host.load(error, kTracks[i]));
        ASSERT_NE(instances.back(), nullptr) << error;
    }
    TestBridge late;
    ASSERT_TRUE(late.connect(port));
    late.announce(MeterTypes::kSamplePeak);

    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return lastList(early) == kTracks && lastList(late) == kTracks; }, 10s))
        << "connected after the first track: " << describe(lastList(early))
        << "\nconnected after the last: " << describe(lastList(late));

    early.close();
    late.close();
    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
    EXPECT_TRUE(host_test::waitUntilWithdrawn(hosted.id, 10s));
}
} // namespace
