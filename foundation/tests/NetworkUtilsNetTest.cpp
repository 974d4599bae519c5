#include "foundation/NetworkUtils.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

namespace
{
// Inside the test network the interfaces are known: lo (127.0.0.1) and the veth pair
// v0 (10.77.0.1) and v1 (10.77.0.2), each also with link-layer and IPv6 records.
TEST(NetworkUtilsNetTest, ListsLoopbackAndVethRecords)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";

    const NetworkInterfaceList list = listNetworkInterfaces();
    const juce::IPAddress none;
    const auto count = [&list](const std::string& name, const juce::IPAddress& address)
    { return std::count(list.begin(), list.end(), std::make_pair(name, address)); };

    EXPECT_EQ(1, count("lo", juce::IPAddress("127.0.0.1")));
    EXPECT_EQ(1, count("v0", juce::IPAddress("10.77.0.1")));
    EXPECT_EQ(1, count("v1", juce::IPAddress("10.77.0.2")));
    // Link-layer and IPv6 records are listed with the null address.
    EXPECT_GE(count("v0", none), 2);
    EXPECT_GE(count("v1", none), 2);
    EXPECT_GE(count("lo", none), 1);
    for (const auto& entry : list)
        EXPECT_TRUE(entry.first == "lo" || entry.first == "v0" || entry.first == "v1") << entry.first;

    EXPECT_EQ("lo", findNetworkAdaptorName(list, juce::IPAddress("127.0.0.1")));
    EXPECT_EQ("v1", findNetworkAdaptorName(list, juce::IPAddress("10.77.0.2")));
    EXPECT_EQ("", findNetworkAdaptorName(list, juce::IPAddress("10.77.0.99")));
    EXPECT_TRUE(networkAdaptorNameExists(list, "v0"));
    EXPECT_FALSE(networkAdaptorNameExists(list, "eth0"));
}

// Every record except the one link-layer record per adaptor (lo, v0, v1) is traced.
TEST(NetworkUtilsNetTest, TracesEachRecordThatIsNotLinkLayer)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";

    const size_t records = listNetworkInterfaces().size();
    const juce::String trace = testing_support::traceOf([] { listNetworkInterfaces(); });
    juce::StringArray lines;
    lines.addLines(trace);
    int traced = 0;
    for (const auto& line : lines)
        traced += line.endsWith("] listNetworkInterfaces not AF_LINK") ? 1 : 0;
    EXPECT_EQ(static_cast<int>(records) - 3, traced) << trace;
}
} // namespace
