// Where each system last answered, kept with the bridge's settings: read back as stored,
// entries that do not read as a system at an IPv4 endpoint skipped, and a bounded list.

#include <gtest/gtest.h>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/SystemEndpointsFile.h"
#include "bridge/core/tests/ModelTestSupport.h"

namespace
{
// The address must be a valid dotted IPv4 literal, as make_address_v4 throws on other text.
asio::ip::tcp::endpoint at(const char* address, uint16_t port)
{
    return {asio::ip::make_address_v4(address), port};
}

// Writes the XML straight into the setting without going through store(), so a test can put
// entries of its own choosing in front of read().
void storeText(model_test::SettingsFile& settings, const juce::String& xml)
{
    const auto element = juce::parseXML(xml);
    // A fatal assertion leaves only this helper, not the test that called it; the setting then
    // stays unwritten and the caller goes on.
    ASSERT_NE(element, nullptr);
    settings.settings.setValue(BridgeClientSettingKeys::sSystemEndpoints, element.get());
}
} // namespace

TEST(SystemEndpointsFileTest, aStoredEndpointIsReadBackAndAMoveReplacesIt)
{
    model_test::SettingsFile settings;
    SystemEndpointsFile file(settings.settings);
    const auto a = DeviceID::createRandom();
    const auto b = DeviceID::createRandom();
    // Settings that hold no list yet read as an empty one.
    EXPECT_TRUE(file.read().empty());
    file.store(a, at("10.78.0.1", 49152));
    file.store(b, at("10.78.0.9", 50000));
    // The second store for a changes both address and port, so the checks below tell a replaced
    // entry (two in all) from an added or ignored one.
    file.store(a, at("10.78.0.5", 49153));
    // A second object over the same settings does the reading, so the result has to come from the
    // settings and not from anything file remembers.
    const auto read = SystemEndpointsFile(settings.settings).read();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(a), at("10.78.0.5", 49153));
    EXPECT_EQ(read.at(b), at("10.78.0.9", 50000));
    // As the file holds it: upper-case ids, the address and port as text.
    const auto xml = settings.settings.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
    ASSERT_NE(xml, nullptr);
    // contains() is case-sensitive and only the expected id is raised to upper case, so an id
    // stored in lower case fails here.
    EXPECT_TRUE(xml->toString().contains(juce::String(a.toString()).toUpperCase()));
}

TEST(SystemEndpointsFileTest, entriesThatNameNoSystemAtAnIPv4EndpointAreSkipped)
{
    model_test::SettingsFile settings;
    const auto good = DeviceID::createRandom();
    const auto id = [](const DeviceID& d) { return juce::String(d.toString()).toUpperCase(); };
    const juce::String goodText = id(good);
    const juce::String other = id(DeviceID::createRandom());
    // The first entry is the only good one, and each later one breaks a single thing: an id one
    // character short, an IPv6 address, a host name, the unspecified address, a port out of range,
    // no port, or another tag. Narrowed to 16 bits, 70000 would pass as 4464 and -1 as 65535, so
    // the range has to be checked before the cast.
    storeText(settings, "<SystemEndpoints>"
                        "<System id=\"" +
                            goodText +
                            "\" address=\"10.0.0.7\" port=\"4000\"/>"
                            "<System id=\"" +
                            other.substring(1) +
                            "\" address=\"10.0.0.8\" port=\"4000\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"fe80::1\" port=\"4000\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"studio-a.local\" port=\"4000\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"0.0.0.0\" port=\"4000\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"10.0.0.8\" port=\"70000\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"10.0.0.8\" port=\"-1\"/>"
                            "<System id=\"" +
                            other +
                            "\" address=\"10.0.0.8\"/>"
                            "<Device id=\"" +
                            other +
                            "\" address=\"10.0.0.8\" port=\"4000\"/>"
                            "</SystemEndpoints>");
    const auto read = SystemEndpointsFile(settings.settings).read();
    // One wrongly accepted entry is enough to raise the count to 2, since none of the bad ones
    // carries the good id.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(good), at("10.0.0.7", 4000));
}

TEST(SystemEndpointsFileTest, theListKeepsTheMostRecentlyAnsweredSystems)
{
    model_test::SettingsFile settings;
    SystemEndpointsFile file(settings.settings);
    const auto first = DeviceID::createRandom();
    file.store(first, at("10.1.0.1", 1000));
    DeviceID last;
    // With first already stored, this makes kMaxSystems + 1 different systems, so exactly one has
    // to go by the end.
    for (size_t i = 0; i < SystemEndpointsFile::kMaxSystems; ++i)
        file.store(last = DeviceID::createRandom(), at("10.1.1.1", static_cast<uint16_t>(2000 + i)));
    const auto read = file.read();
    EXPECT_EQ(read.size(), SystemEndpointsFile::kMaxSystems);
    // The size alone would also be right if a full list refused newcomers; the two counts show
    // that the oldest made room for the newest.
    EXPECT_EQ(read.count(first), 0u) << "the oldest stays while the list is full";
    EXPECT_EQ(read.count(last), 1u);
}
