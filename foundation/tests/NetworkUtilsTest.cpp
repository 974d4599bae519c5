/*
 * Checks how an adaptor name is cut out of a display name, and how a list of name and address
 * pairs is searched by address and by name. The lists and texts are literals, so the results do
 * not depend on the machine's own interfaces.
 */
#include "foundation/NetworkUtils.h"

#include <gtest/gtest.h>

namespace
{
TEST(NetworkUtilsTest, DisplayNameToAdaptorName)
{
    // Only the three characters " - " separate: a text without them comes back whole, and one that
    // starts with them gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"en0 - 192.168.1.20", "en0"},
        {"Local - 127.0.0.1", "Local"},
        {"en0", "en0"},
        {"-en0", "-en0"},
        {"", ""},
        {"br-1a2b - 10.0.0.1", "br-1a2b"}, // '-' inside the adaptor name
        {"veth-a-b - fe80::1", "veth-a-b"},
        {"a-b", "a-b"},
        {"en0 - 192.168.1.20 - Ethernet", "en0"}, // first separator counts
        {" - 10.0.0.1", ""},
    };
    for (const auto& [display, adaptor] : cases)
        EXPECT_EQ(adaptor, networkDisplayNameToAdaptorName(display)) << "'" << display << "'";
}

TEST(NetworkUtilsTest, FindAndExistOverAList)
{
    const juce::IPAddress none;
    const NetworkInterfaceList list = {
        {"lo", none},
        {"lo", juce::IPAddress("127.0.0.1")},
        {"en0", none},
        {"en0", juce::IPAddress("192.168.1.20")},
        {"en1", juce::IPAddress("192.168.1.20")}, // same address: the first listed wins
        {"wlan0", none},                          // link-layer record only, no IPv4 address
    };

    EXPECT_EQ("lo", findNetworkAdaptorName(list, juce::IPAddress("127.0.0.1")));
    EXPECT_EQ("en0", findNetworkAdaptorName(list, juce::IPAddress("192.168.1.20")));
    EXPECT_EQ("", findNetworkAdaptorName(list, juce::IPAddress("10.1.2.3")));
    EXPECT_EQ("", findNetworkAdaptorName({}, juce::IPAddress("127.0.0.1")));

    EXPECT_TRUE(networkAdaptorNameExists(list, "en1"));
    EXPECT_TRUE(networkAdaptorNameExists(list, "wlan0"));
    EXPECT_FALSE(networkAdaptorNameExists(list, "EN0"));
    // The whole name has to match, case included: "en" is a prefix of "en0" and "en1" and is still
    // not found.
    EXPECT_FALSE(networkAdaptorNameExists(list, "en"));
    EXPECT_FALSE(networkAdaptorNameExists(list, ""));
    EXPECT_FALSE(networkAdaptorNameExists({}, "lo"));
}
} // namespace
