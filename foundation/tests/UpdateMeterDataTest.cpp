/*
 * Pins down the byte layout of the meter message and the limits that its writer and reader apply.
 * A test fills a message, turns it into bytes with bytesOf, then compares them with hand-built
 * bytes or reads them back through received. The offsets used rest on a 44-byte header, 40 bytes
 * of fixed fields, 20 bytes per instance (id and channel count) and then the floats. Those floats
 * come in three series: channels 0 to 15 of every instance, channels 16 and up, and last the
 * K-meter peaks.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/UpdateMeterData.h"
#include "foundation/tests/SampleCommands.h"

using namespace wire_test;

namespace
{
// Copies the bytes out because an offset in the buffer need not be aligned for a float. There is
// no bounds check, so the caller must leave four bytes after the offset.
float floatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Hands back the message even when read fails, so a test can look at what was kept. A caller that
// cares about the result passes ok.
std::unique_ptr<UpdateMeterData> received(const std::vector<uint8_t>& bytes, bool* ok = nullptr)
{
    auto command = std::make_unique<UpdateMeterData>();
    const bool result = command->read(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()));
    if (ok != nullptr)
        *ok = result;
    return command;
}

// One instance of two channels, values that show where they came from.
std::unique_ptr<UpdateMeterData> twoChannelMessage(uint64_t mask)
{
    auto m = std::make_unique<UpdateMeterData>();
    m->deviceID_ = deviceA();
    m->numSamples_ = 512;
    m->blockDuration_ = 10666;
    m->numPlugins_ = 1;
    m->meterTypes_ = mask;
    m->setPluginID(0, pluginNo(1));
    m->numChannels_[0] = 2;
    // Each value encodes its origin: table 6, channel 0 holds -61 and table 7, channel 1 holds
    // -72. A swapped table or channel therefore shows up in the comparison.
    for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
        for (unsigned ch = 0; ch < 2; ++ch)
            m->valueTables_[t][0][ch] = -float(t * 10 + ch + 1);
    return m;
}

// Builds everything before the floats by hand, independent of the writer under test. The body size
// is fixed at 84, which is 40 bytes of fixed fields, one 20-byte entry and 24 bytes of values, so
// a caller must append exactly six floats and choose a mask that yields six.
std::vector<uint8_t> expectedTwoChannelPrefix(uint64_t mask)
{
    std::vector<uint8_t> bytes = {16, 0, 1, 0, 1, 0, 0, 0, 2, 0, 84, 0};
    // Zero-fills the rest of the 44-byte header; the body starts right after it.
    bytes.resize(44, 0);
    auto put = [&bytes](const void* p, size_t n)
    {
        // Copies in host byte order, which matches the low-byte-first header literal on a
        // little-endian machine.
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    put(deviceA().data(), 16);
    const uint64_t samples = 512;
    const uint32_t duration = 10666, plugins = 1, channels = 2;
    put(&samples, 8);
    put(&duration, 4);
    put(&plugins, 4);
    put(&mask, 8);
    put(pluginNo(1).data(), 16);
    put(&channels, 4);
    return bytes;
}

void appendFloats(std::vector<uint8_t>& bytes, std::initializer_list<float> values)
{
    for (float v : values)
    {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
}

TEST(UpdateMeterDataTest, WorkedExampleInstantAndKMeter)
{
    auto m = twoChannelMessage(0x21);
    auto expected = expectedTwoChannelPrefix(0x21);
    // Series A: G1 ch0, ch1 (table 0); G6 levels (table 6). Series C: K-meter peaks (table 7).
    appendFloats(expected, {-1, -2, -61, -62, -71, -72});
    // 44 + 40 + 20 + 6 * 4. Checked first, so that a wrong hand-built message is not blamed on the
    // writer.
    ASSERT_EQ(128u, expected.size());
    EXPECT_EQ(expected, bytesOf(*m));

    bool ok = false;
    auto back = received(expected, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(-72.0f, back->valueTables_[7][0][1]);
    EXPECT_EQ(-100.0f, back->valueTables_[4][0][0]); // G5 was not sent
}

TEST(UpdateMeterDataTest, WorkedExampleInstantAndDorrough)
{
    auto m = twoChannelMessage(0x11);
    auto expected = expectedTwoChannelPrefix(0x11);
    // G1 ch0, ch1; G5 ch0 level, peak, ch1 level, peak; no series C.
    appendFloats(expected, {-1, -2, -41, -51, -42, -52});
    ASSERT_EQ(128u, expected.size());
    EXPECT_EQ(expected, bytesOf(*m));
    auto back = received(expected);
    EXPECT_EQ(-51.0f, back->valueTables_[5][0][0]);
    EXPECT_EQ(-42.0f, back->valueTables_[4][0][1]);
}

TEST(UpdateMeterDataTest, ElevenFullInstancesKeepTen)
{
    UpdateMeterData m;
    // With all fifteen bits set a channel takes 48 bytes, or twelve floats, so an instance of 64
    // channels takes 20 + 3072 = 3092 bytes.
    m.meterTypes_ = 0x7FFF;
    m.numPlugins_ = 11;
    for (unsigned i = 0; i < 11; ++i)
    {
        m.setPluginID(i, pluginNo(i));
        m.numChannels_[i] = 64;
        // Marks the last channel of each instance in the peak table, which belongs to the last
        // series, so a shift anywhere before it would change the value read back.
        m.valueTables_[7][i][63] = -float(i);
    }
    // Eleven instances would need 34096 bytes, over the limit; ten need 31004 and fit.
    // messageSizeFor reports the size without cutting anything.
    EXPECT_EQ(44u + 40 + 11 * (20 + 64 * 48), m.messageSizeFor(11));
    EXPECT_EQ(10u, m.fittingPluginCount());
    const auto bytes = bytesOf(m);
    EXPECT_EQ(44u + 40 + 10 * (20 + 64 * 48), bytes.size());
    EXPECT_LE(bytes.size(), PROTOCOL_MAX_COMMAND_SIZE);
    EXPECT_EQ(10u, m.numPlugins_) << "the writer keeps the count it sent";
    EXPECT_EQ(bytes, bytesOf(m)) << "a second write sends the same";
    bool ok = false;
    auto back = received(bytes, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(10u, back->numPlugins_);
    EXPECT_EQ(-9.0f, back->valueTables_[7][9][63]);
    // Instance 10 had an id in the source message, so a null id here shows that its entry was not
    // sent.
    EXPECT_TRUE(back->pluginIDs_[10].isNull());
}

TEST(UpdateMeterDataTest, FitDropsOnlyTrailingInstances)
{
    // A big instance first, then small ones: dropping stops at the first that no longer fits.
    UpdateMeterData m;
    m.meterTypes_ = 0x7FFF;
    m.numPlugins_ = 256;
    for (unsigned i = 0; i < 256; ++i)
        m.numChannels_[i] = 8;
    m.numChannels_[0] = 64;
    // The first instance takes 3092 bytes and each later one 20 + 8 * 48 = 404. The two size
    // checks below prove that n is the largest count that fits: one more instance would exceed the
    // limit.
    const unsigned n = m.fittingPluginCount();
    EXPECT_LE(m.messageSizeFor(n), PROTOCOL_MAX_COMMAND_SIZE);
    EXPECT_GT(m.messageSizeFor(n + 1), PROTOCOL_MAX_COMMAND_SIZE);
    EXPECT_EQ(m.messageSizeFor(n), bytesOf(m).size());
}

TEST(UpdateMeterDataTest, ChannelsSixteenAndUpFollowSeriesAOfAllInstances)
{
    UpdateMeterData m;
    m.meterTypes_ = 0x1;
    m.numPlugins_ = 2;
    m.numChannels_[0] = 18;
    m.numChannels_[1] = 2;
    for (unsigned ch = 0; ch < 18; ++ch)
        m.valueTables_[0][0][ch] = float(ch);
    m.valueTables_[0][1][0] = 100.0f;
    m.valueTables_[0][1][1] = 101.0f;
    const auto bytes = bytesOf(m);
    // The floats start at 124, after two entries. Twenty follow, 18 for the first instance and 2
    // for the second.
    const size_t values = 44 + 40 + 2 * 20;
    ASSERT_EQ(values + 4 * 20, bytes.size());
    for (unsigned ch = 0; ch < 16; ++ch)
        EXPECT_EQ(float(ch), floatAt(bytes, values + 4 * ch));
    // The second instance's channels come before channels 16 and 17 of the first, so one
    // instance's values are not contiguous once it has more than 16 channels.
    EXPECT_EQ(100.0f, floatAt(bytes, values + 4 * 16));
    EXPECT_EQ(101.0f, floatAt(bytes, values + 4 * 17));
    EXPECT_EQ(16.0f, floatAt(bytes, values + 4 * 18));
    EXPECT_EQ(17.0f, floatAt(bytes, values + 4 * 19));

    auto back = received(bytes);
    EXPECT_EQ(17.0f, back->valueTables_[0][0][17]);
    EXPECT_EQ(101.0f, back->valueTables_[0][1][1]);
}

TEST(UpdateMeterDataTest, OlderVersionsLeaveTheLaterSeriesUnset)
{
    UpdateMeterData m;
    m.meterTypes_ = 0x20;
    m.numPlugins_ = 1;
    // Twenty channels put values in all three series: levels 0 to 15, levels 16 to 19, then peaks.
    m.numChannels_[0] = 20;
    for (unsigned ch = 0; ch < 20; ++ch)
    {
        m.valueTables_[6][0][ch] = -1.0f;
        m.valueTables_[7][0][ch] = -2.0f;
    }
    auto bytes = bytesOf(m);

    struct Case
    {
        uint8_t version;
        float channel17Level;
        float peak;
    };
    // Version 0 reads the first series, version 1 adds channels 16 and up, and version 2 adds the
    // peaks. What a version does not read stays at the -100 default.
    const Case cases[] = {{0, -100.0f, -100.0f}, {1, -1.0f, -100.0f}, {2, -1.0f, -2.0f}};
    for (const auto& c : cases)
    {
        // Only the version byte changes between rounds while the body keeps its full length, so
        // any difference comes from how the reader treats the version.
        bytes[8] = c.version;
        auto back = received(bytes);
        // Channel 15 is the last one in the first series, which every version reads.
        EXPECT_EQ(-1.0f, back->valueTables_[6][0][15]) << int(c.version);
        EXPECT_EQ(c.channel17Level, back->valueTables_[6][0][17]) << int(c.version);
        EXPECT_EQ(c.peak, back->valueTables_[7][0][0]) << int(c.version);
    }
}

TEST(UpdateMeterDataTest, ReaderClampsInstancesAndChannels)
{
    // 300 entries of 0 channels and no groups: 256 kept.
    std::vector<uint8_t> bytes = {16, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    bytes.resize(44 + 40 + 300 * 20, 0);
    const uint32_t count = 300;
    // The instance count sits at offset 72: 44 for the header, then 16 + 8 + 4 for device id,
    // sample count and duration.
    std::memcpy(bytes.data() + 72, &count, 4);
    // The body size must match the enlarged buffer: 40 + 300 * 20 = 6040, which fits in 16 bits.
    const uint16_t body = uint16_t(bytes.size() - 44);
    std::memcpy(bytes.data() + 10, &body, 2);
    bool ok = false;
    auto back = received(bytes, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(256u, back->numPlugins_);

    // An entry that claims 100 channels is read as 64.
    UpdateMeterData m;
    m.numPlugins_ = 1;
    m.numChannels_[0] = 64;
    auto one = bytesOf(m);
    const uint32_t hundred = 100;
    // Offset 100 is the first entry's channel count, after its 16-byte id at 84. No meter types
    // are set, so no floats follow and the larger claim does not change the length expected.
    std::memcpy(one.data() + 100, &hundred, 4);
    back = received(one);
    EXPECT_EQ(64u, back->numChannels_[0]);
}

TEST(UpdateMeterDataTest, WriterNeverSendsMoreThanSixtyFourChannels)
{
    UpdateMeterData m;
    m.meterTypes_ = 0x1;
    m.numPlugins_ = 1;
    m.numChannels_[0] = 1000;
    const auto bytes = bytesOf(m);
    // Both the count sent and the floats after it are cut to 64; a count of 1000 with 64 values
    // would mislead the reader.
    EXPECT_EQ(64u, u32At(bytes, 100));
    EXPECT_EQ(44u + 40 + 20 + 64 * 4, bytes.size());
}

TEST(UpdateMeterDataTest, NoMeterTypesCarriesEntriesOnly)
{
    UpdateMeterData m;
    m.numPlugins_ = 3;
    for (unsigned i = 0; i < 3; ++i)
        m.numChannels_[i] = 64;
    // With no group selected the 64 channels add no floats, giving 144 bytes.
    EXPECT_EQ(44u + 40 + 3 * 20, bytesOf(m).size());
}

TEST(UpdateMeterDataTest, UnsetGroupsOfAnInstanceTravelAsFloor)
{
    UpdateMeterData m;
    // The mask applies to the whole message, so both instances carry both groups. The order is
    // instance 0 G1, G2, then instance 1 G1, G2, with -100 where nothing was set.
    m.meterTypes_ = 0x1 | 0x2; // instance 0 filled only G1, instance 1 only G2
    m.numPlugins_ = 2;
    m.numChannels_[0] = m.numChannels_[1] = 1;
    m.valueTables_[0][0][0] = -3.0f;
    m.valueTables_[1][1][0] = -4.0f;
    const auto bytes = bytesOf(m);
    const size_t values = 44 + 40 + 40;
    EXPECT_EQ(-3.0f, floatAt(bytes, values));
    EXPECT_EQ(-100.0f, floatAt(bytes, values + 4));
    EXPECT_EQ(-100.0f, floatAt(bytes, values + 8));
    EXPECT_EQ(-4.0f, floatAt(bytes, values + 12));
}

TEST(UpdateMeterDataTest, SetPluginIDIgnoresIndexesPastTheTable)
{
    UpdateMeterData m;
    // 255 is the last valid index and must still be stored; the two larger ones must change
    // nothing, neither that entry nor the version and type fields.
    m.setPluginID(255, pluginNo(7));
    m.setPluginID(256, pluginNo(8));
    m.setPluginID(100000, pluginNo(9));
    EXPECT_EQ(pluginNo(7), m.pluginIDs_[255]);
    EXPECT_EQ(2, m.version_);
    EXPECT_EQ(16, m.commandType_);
}
} // namespace
