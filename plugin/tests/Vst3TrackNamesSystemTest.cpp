// Track names through a real plug-in load: the built VST3 bundle hosted here as a DAW does
// it (each instance told its track's name, then prepared, on the host's own thread, while
// the plug-in's message thread applies the name), with bridges that connect after the first
// track and after the last. Every bridge ends with every track's own name, never the number
// an instance goes by before the host names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// The names of the last instance list the bridge received, sorted: the order is the session's
// (a helper's track list may reorder the instances), the names are what counts here.
Names lastList(TestBridge& bridge)
{
    const auto lists = bridge.all<UpdatePlugins>();
    Names names;
    if (!lists.empty())
        for (uint32_t i = 0; i < lists.back()->numPlugins_; ++i)
            names.push_back(lists.back()->plugins_[i].name_.str());
    std::sort(names.begin(), names.end());
    return names;
}

Names sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A bridge connected to the hosted system and announced. The record of an earlier load of the
// same system may still be resolved at first, so it looks again until a port takes it.
std::unique_ptr<TestBridge> connectedBridge(host_test::HostedSystem& hosted, std::string& seen)
{
    std::unique_ptr<TestBridge> bridge;
    testing_support::pumpUntil(
        [&]
        {
            const auto port = host_test::advertisedPort(hosted.browser, hosted.id, 1s, seen);
            bridge = port != 0 ? std::make_unique<TestBridge>() : nullptr;
            if (bridge != nullptr && bridge->connect(port))
                return true;
            bridge.reset();
            return false;
        },
        10s);
    if (bridge != nullptr)
        bridge->announce(MeterTypes::kSamplePeak);
    return bridge;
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
    const auto early = connectedBridge(hosted, seen);
    ASSERT_NE(early, nullptr) << "no connection to the hosted plug-in system; seen by DNS-SD: " << seen;

    for (size_t i = 1; i < kTracks.size(); ++i)
    {
        instances.push_back(hosted.host.load(error, kTracks[i]));
        ASSERT_NE(instances.back(), nullptr) << error;
    }
    const auto late = connectedBridge(hosted, seen);
    ASSERT_NE(late, nullptr) << "no second connection; seen by DNS-SD: " << seen;

    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return lastList(*early) == sorted(kTracks) && lastList(*late) == sorted(kTracks); }, 10s))
        << "connected after the first track: " << describe(lastList(*early))
        << "\nconnected after the last: " << describe(lastList(*late));

    early->close();
    late->close();
    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
    EXPECT_TRUE(host_test::waitUntilWithdrawn(hosted.id, 10s));
}
} // namespace
