/*
 * Checks the bytes of a TXT record built from a map of keys and values, and how an advertiser
 * answers when nothing is registered. entriesOf splits a record into its "key=value" entries, so
 * that the tests can compare their order and content, and one test also passes the bytes through
 * decodeTxtRecord.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/dnssd/ServiceDescription.h"
#include "helper/BonjourAdvertiser.h"
#include "helper/BonjourTxtRecord.h"

namespace
{
// A record is a run of entries without terminators, each a length byte followed by that many
// bytes: 17, then "DeviceName=Helper". The walk therefore goes by length.
std::vector<std::string> entriesOf(const dnssd::BonjourTxtRecord& record)
{
    std::vector<std::string> entries;
    const auto* bytes = static_cast<const unsigned char*>(record.getBytes());
    size_t pos = 0;
    while (pos < record.getLength())
    {
        const size_t length = bytes[pos++];
        entries.emplace_back(reinterpret_cast<const char*>(bytes + pos), length);
        pos += length;
    }
    return entries;
}

TEST(BonjourTxtRecord, EntriesStandInKeyOrder)
{
    const dnssd::BonjourTxtRecord record({{"DeviceType", "Tessel Meter"},
                                          {"DeviceName", "Helper"},
                                          {"DeviceID", "00112233445566778899AABBCCDDEEFF"},
                                          {"Availability", "true"}});
    EXPECT_EQ(entriesOf(record),
              (std::vector<std::string>{"Availability=true", "DeviceID=00112233445566778899AABBCCDDEEFF",
                                        "DeviceName=Helper", "DeviceType=Tessel Meter"}));
    // What a browser reads back is the map that was written.
    EXPECT_EQ(dnssd::decodeTxtRecord(record.getBytes(), record.getLength()).at("DeviceName"), "Helper");
}

TEST(BonjourTxtRecord, EmptyMapAndValueLengths)
{
    EXPECT_EQ(dnssd::BonjourTxtRecord({}).getLength(), 0);

    const std::string longest(250, 'x'); // key "K=" plus 250 bytes fits one entry's 255
    // "Long=" and 256 bytes make 261, more than a length byte holds; wrapped to one byte it would
    // read 5.
    const dnssd::BonjourTxtRecord record({{"K", longest}, {"Long", std::string(256, 'y')}, {"E", ""}});
    // The over-long value is left out whole rather than cut or wrapped to a wrong length.
    EXPECT_EQ(entriesOf(record), (std::vector<std::string>{"E=", "K=" + longest}));
}

TEST(BonjourAdvertiser, WithoutRegistration)
{
    dnssd::BonjourAdvertiser advertiser;
    EXPECT_FALSE(advertiser.isRegistered());
    // Unregistering with nothing registered has to return normally, the second time as well.
    advertiser.unregisterService();
    advertiser.unregisterService();
    const auto result = advertiser.updateTxtRecord({{"DeviceName", "x"}});
    EXPECT_EQ(result.code, kDNSServiceErr_BadReference);
    EXPECT_FALSE(result.isSuccess());
}
} // namespace
