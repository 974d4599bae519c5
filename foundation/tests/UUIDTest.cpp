/*
 * Exercises the 16-byte identifier and its typed kinds: text form, ordering, random creation and
 * conversion. Parsing and printing are tested as a pair, and the ordering test then uses parsed
 * hex strings as readable inputs. withFirstByte supplies ids that differ in a single byte, while
 * the case table sends malformed text through the same parse-and-print path.
 */
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/UUID.h"

namespace
{
qvr::UUID withFirstByte(uint8_t b)
{
    // The other fifteen bytes must be zero, so that a comparison of two such ids depends on b
    // alone.
    uint8_t bytes[16] = {};
    bytes[0] = b;
    return qvr::UUID(bytes);
}

TEST(UUIDTest, NullIdPrintsAsThirtyTwoZeros)
{
    EXPECT_EQ(std::string(32, '0'), qvr::UUID().toString());
    EXPECT_TRUE(qvr::UUID().isNull());
}

TEST(UUIDTest, TextRoundTripIsUpperCaseFirstByteFirst)
{
    // Mixed case goes in and upper case comes out. Characters 14 and 15, "ef", become byte 7,
    // 0xEF.
    const auto id = qvr::UUID::fromString("0123456789abcdefFEDCBA9876543210");
    EXPECT_EQ(0x01, id.data()[0]);
    EXPECT_EQ(0xEF, id.data()[7]);
    EXPECT_EQ(0x10, id.data()[15]);
    EXPECT_EQ("0123456789ABCDEFFEDCBA9876543210", id.toString());
    EXPECT_EQ(id, qvr::UUID::fromString(id.toString()));
}

struct TextCase
{
    const char* text;
    const char* expected;
};

// Wrong lengths give the null id; a non-hex character ends the number of its pair.
const TextCase kTextCases[] = {
    {"", "00000000000000000000000000000000"},
    {"0123456789ABCDEF0123456789ABCDE", "00000000000000000000000000000000"},
    {"0123456789ABCDEF0123456789ABCDEF0", "00000000000000000000000000000000"},
    {"00000000000000000000000000000000", "00000000000000000000000000000000"},
    {"1Z0123456789ABCDEF0123456789ABCD", "010123456789ABCDEF0123456789ABCD"},
    {"Z1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    {"-1 2+3FFFFFFFFFFFFFFFFFFFFFFFFFF", "000000FFFFFFFFFFFFFFFFFFFFFFFFFF"},
};

TEST(UUIDTest, FromStringCases)
{
    // Signs and spaces are not skipped as a general number parser might do: the pairs "-1", " 2"
    // and "+3" each give 00, while "1Z" gives 01.
    for (const auto& c : kTextCases)
        EXPECT_EQ(c.expected, qvr::UUID::fromString(c.text).toString()) << "text '" << c.text << "'";
}

TEST(UUIDTest, OrdersBytesUnsignedFirstByteFirst)
{
    // With signed bytes 0x80 would be -128 and sort before 0x7F.
    EXPECT_LT(withFirstByte(0x7F), withFirstByte(0x80));
    EXPECT_FALSE(withFirstByte(0x80) < withFirstByte(0x7F));
    EXPECT_FALSE(withFirstByte(0x80) < withFirstByte(0x80));
    // The first differing byte decides, whatever follows.
    EXPECT_LT(qvr::UUID::fromString("01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
              qvr::UUID::fromString("02000000000000000000000000000000"));

    // Inserted in descending order, so begin() finds the 1 only if the map sorts by id.
    std::map<PluginID, int> byId;
    byId[PluginID::fromString("FF000000000000000000000000000000")] = 2;
    byId[PluginID::fromString("00000000000000000000000000000001")] = 1;
    EXPECT_EQ(1, byId.begin()->second);
}

TEST(UUIDTest, RandomIdsDifferAndAreNotNull)
{
    // A set drops duplicates, so a repeated id would leave fewer than 100 entries.
    std::set<DeviceID> ids;
    for (int i = 0; i < 100; ++i)
    {
        const auto id = DeviceID::createRandom();
        EXPECT_FALSE(id.isNull());
        ids.insert(id);
    }
    EXPECT_EQ(100u, ids.size());
}

TEST(UUIDTest, KindsConvertOnlyExplicitly)
{
    // These are checked at compile time: an implicit conversion between kinds would stop the
    // build.
    static_assert(!std::is_convertible_v<DeviceID, PluginID>);
    static_assert(!std::is_convertible_v<PluginID, GroupID>);
    static_assert(!std::is_convertible_v<qvr::UUID, DeviceID>);
    const auto device = DeviceID::createRandom();
    const auto plugin = PluginID::from(device);
    EXPECT_EQ(device.toString(), plugin.toString());
}
} // namespace
