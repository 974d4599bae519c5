/*
 * These tests pin down how error codes turn into text, how the bytes of a TXT record turn into
 * keys and values, and how a service is written as one line. They hand plain values to the dnssd
 * functions and compare what comes back, so no browser or connection takes part. The first and
 * third run a table of cases and print the code or the row's name when one fails. The expected
 * strings are compared whole, so a change of wording or punctuation in the library shows up here.
 */
#include <gtest/gtest.h>

#include "foundation/dnssd/Result.h"
#include "foundation/dnssd/ServiceDescription.h"
#include "foundation/tests/DnsSdTestSupport.h"

namespace
{
struct ResultCase
{
    int32_t code;
    const char* text;
};

TEST(DnsSdResult, TextComesFromTheErrorTable)
{
    // Unknown codes share one fallback text, also inside the range: -65546 gives "Unknown error"
    // just as the neighbours of the listed ends, -65536 and -65570, do. The code -65537 has an
    // entry of its own, so its text differs from the fallback. The rows -1 and 1 show that neither
    // sign is taken for success.
    const ResultCase cases[] = {
        {0, ""},
        {-65537, "DNSServiceError: (kDNSServiceErr_Unknown)"},
        {-65544, "DNSServiceError: (kDNSServiceErr_Unsupported)"},
        {-65546, "DNSServiceError: (Unknown error)"},
        {-65551, "DNSServiceError: (kDNSServiceErr_Incompatible (client library incompatible with daemon))"},
        {-65563, "DNSServiceError: (kDNSServiceErr_ServiceNotRunning (background daemon not running))"},
        {-65566,
         "DNSServiceError: (kDNSServiceErr_NoRouter (No router currently configured (probably no network "
         "connectivity))"},
        {-65568, "DNSServiceError: (kDNSServiceErr_Timeout)"},
        {-65569, "DNSServiceError: (kDNSServiceErr_DefunctConnection (connection to daemon returned a "
                 "SO_ISDEFUNCT error result))"},
        {-65570, "DNSServiceError: (Unknown error)"},
        {-65536, "DNSServiceError: (Unknown error)"},
        {-1, "DNSServiceError: (Unknown error)"},
        {1, "DNSServiceError: (Unknown error)"},
    };
    for (const auto& c : cases)
    {
        const dnssd::Result result(c.code);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.text, c.text) << c.code;
        EXPECT_EQ(result.isSuccess(), c.code == 0) << c.code;
    }
}

TEST(DnsSdResult, CodeZeroWithTextIsNoSuccess)
{
    EXPECT_TRUE(dnssd::Result().isSuccess());
    // Success needs both a zero code and an empty text. Here the code is 0 but the text is set, so
    // the result counts as a failure and describe() hands back that text.
    const dnssd::Result own(0, "Invalid file descriptor");
    EXPECT_FALSE(own.isSuccess());
    EXPECT_STREQ(own.describe(), "Invalid file descriptor");
    EXPECT_STREQ(dnssd::Result(0).describe(), "no error");
}

struct TxtCase
{
    const char* what;
    std::vector<unsigned char> bytes;
    std::map<std::string, std::string> expected;
};

TEST(TxtRecordDecoding, KeysValuesAndMalformedRecords)
{
    using dnssd_test::txtBytes;
    auto truncated = txtBytes({"DeviceName=Studio"});
    truncated.push_back(40); // claims 40 bytes, none follow
    truncated.push_back('X');
    // The length 6 is given because a string built from the literal alone would end at the zero
    // byte and lose "y=v".
    auto embeddedZero = txtBytes({std::string("Ke\0y=v", 6)});
    // An empty string in txtBytes becomes a single length byte of 0, so the row with skipped
    // entries also checks that decoding goes on behind it to "K=v". In the truncated row the entry
    // before the bad length is kept.
    const TxtCase cases[] = {
        {"empty", {}, {}},
        {"plain",
         txtBytes({"DeviceName=Studio", "Availability=true"}),
         {{"Availability", "true"}, {"DeviceName", "Studio"}}},
        {"first key wins", txtBytes({"A=1", "A=2"}), {{"A", "1"}}},
        {"key without value", txtBytes({"Flag", "B="}), {{"B", ""}, {"Flag", ""}}},
        {"value holds =", txtBytes({"K=a=b"}), {{"K", "a=b"}}},
        {"empty key skipped", txtBytes({"=x", "", "K=v"}), {{"K", "v"}}},
        {"length past the end", truncated, {{"DeviceName", "Studio"}}},
        {"key ends at zero byte", embeddedZero, {{"Ke", "v"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dnssd::decodeTxtRecord(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
    // A null pointer gives an empty map even though the length claims 10 bytes.
    EXPECT_TRUE(dnssd::decodeTxtRecord(nullptr, 10).empty());
}

TEST(ServiceDescription, DescriptionLine)
{
    dnssd::ServiceDescription d;
    d.fullname = "Studio._TesselMeter._tcp.local.";
    d.name = "Studio";
    d.type = "_TesselMeter._tcp.";
    d.domain = "local.";
    d.hostTarget = "host-1.local.";
    d.port = 50123;
    // Filled in with DeviceName first, yet the line below shows Availability first: the entries
    // come out sorted by key.
    d.txtRecord = {{"DeviceName", "Studio"}, {"Availability", "true"}};
    d.addresses[4] = {"192.168.1.20"};
    EXPECT_EQ(
        d.description(),
        "fullname: Studio._TesselMeter._tcp.local., name: Studio, type: _TesselMeter._tcp., domain: local., "
        "hostTarget: host-1.local., port: 50123, txtRecord: Availability=true, DeviceName=Studio, "
        "addresses: interface 4: 192.168.1.20, ");
}
} // namespace
