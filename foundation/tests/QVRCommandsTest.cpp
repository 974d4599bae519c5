/*
 * Checks the wire format of the commands: how an object becomes bytes, how the factory and read
 * turn bytes back into an object, and what happens to strings and counts beyond their limits. Many
 * expected messages are put together by hand with header and append, so the commands are held
 * against bytes they did not produce themselves. A message is a 44-byte header followed by the
 * body, which is why body offsets start at 44 and the field after a leading 16-byte id lies at 60.
 * The cases from sampleCases drive the tests that go through the known ids.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"
#include "foundation/tests/SampleCommands.h"
#include "testing/ForkedChild.h"

using testing_support::traceOf;

using namespace wire_test;

namespace
{
// Lays out the 44 bytes with the low byte first: id, three header words (1, 1, 0), version and
// body size in bytes 0 to 11, reserved zeros in 12 to 27, the device id in 28 to 43. The body size
// is taken as given, so a caller must append that many bytes or patch bytes 10 and 11 later.
std::vector<uint8_t> header(uint16_t id, uint16_t version, uint16_t bodySize, const DeviceID& headerId)
{
    std::vector<uint8_t> bytes = {
        uint8_t(id),       uint8_t(id >> 8),      1, 0, 1, 0, 0, 0, uint8_t(version), uint8_t(version >> 8),
        uint8_t(bodySize), uint8_t(bodySize >> 8)};
    bytes.resize(28, 0);
    bytes.insert(bytes.end(), headerId.data(), headerId.data() + 16);
    return bytes;
}

void append(std::vector<uint8_t>& bytes, const DeviceID& id)
{
    bytes.insert(bytes.end(), id.data(), id.data() + 16);
}

// ---------------------------------------------------------------------------------------------
// Round trip of every command id: write, read through the factory, write again.

class RoundTripTest : public ::testing::TestWithParam<SampleCase>
{
};

TEST_P(RoundTripTest, WriteReadWriteGivesTheSameBytes)
{
    const auto& sample = GetParam();
    auto original = makeSample(sample);
    ASSERT_NE(nullptr, original);
    EXPECT_EQ(sample.id, original->commandType_);

    const auto bytes = bytesOf(*original);
    // The size in the sample is a sum written out by hand, so a field added to write without a
    // change there fails here.
    ASSERT_EQ(PROTOCOL_HEADER_SIZE + sample.bodySize, bytes.size());
    EXPECT_EQ(sample.bodySize, original->bodySize_);

    bool ok = false;
    auto copy = readThroughFactory(bytes, &ok);
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(ok);
    EXPECT_EQ(typeid(*original), typeid(*copy));
    EXPECT_EQ(deviceB(), copy->headerDeviceID_);
    // A field that read dropped or misplaced would come back as its default here.
    EXPECT_EQ(bytes, bytesOf(*copy));

    // Written three times, the same object gives the same bytes.
    EXPECT_EQ(bytes, bytesOf(*original));
    EXPECT_EQ(bytes, bytesOf(*original));

    // A filled command differs from a default one wherever it has a body.
    if (sample.bodySize > 0)
    {
        // The blank has the same id, version and header DeviceID as the sample, so only the body
        // and its length can differ. A fill that left the defaults in place would make the round
        // trip prove little, and fails here.
        QVRCommandFactory factory;
        std::unique_ptr<Command> blank(factory.createCommand(sample.id));
        blank->headerDeviceID_ = deviceB();
        EXPECT_NE(bytes, bytesOf(*blank));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryId, RoundTripTest, ::testing::ValuesIn(sampleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QVRCommandsTest, SharedCommandsHaveTheClassesOfPlainOnes)
{
    QVRCommandFactory factory;
    for (const auto& sample : sampleCases())
    {
        auto shared = factory.createSharedCommand(sample.id);
        std::unique_ptr<Command> plain(factory.createCommand(sample.id));
        ASSERT_NE(nullptr, shared);
        EXPECT_EQ(typeid(*plain), typeid(*shared)) << sample.name;
        EXPECT_EQ(sample.id, shared->commandType_);
        EXPECT_EQ(1, shared->headerWord1_);
        EXPECT_EQ(1, shared->headerWord2_);
        EXPECT_EQ(0, shared->headerWord3_);
        EXPECT_EQ(sample.id == 6 ? 1 : sample.id == 16 ? 2 : 0, shared->version_) << sample.name;
        EXPECT_TRUE(shared->headerDeviceID_.isNull());
    }
    // deleteCommand has to accept null as well as a command made by createCommand.
    factory.deleteCommand(nullptr);
    factory.deleteCommand(factory.createCommand(16));
}

TEST(QVRCommandsTest, UnknownIdsGiveNoCommandAndATrace)
{
    // Covers the gaps between the known ids (4, 5, 7, 21), values on both sides of their range of
    // 2 to 25, and the largest 16-bit value.
    const unsigned short unknown[] = {0, 1, 4, 5, 7, 21, 26, 27, 255, 0xFFFF};
    QVRCommandFactory factory;
    for (auto id : unknown)
    {
        EXPECT_EQ(nullptr, factory.createCommand(id)) << id;
        EXPECT_EQ(nullptr, factory.createSharedCommand(id)) << id;
        EXPECT_FALSE(QVRCommandFactory::isKnownCommandType(id));
    }
    const auto trace = traceOf(
        []
        {
            QVRCommandFactory f;
            f.createCommand(4);
            f.createSharedCommand(26);
        });
    EXPECT_NE(std::string::npos, trace.find("QVRCommandFactory::CreateCommand - failed - 4")) << trace;
    EXPECT_NE(std::string::npos, trace.find("QVRCommandFactory::CreateCommand - failed - 26")) << trace;
}

// ---------------------------------------------------------------------------------------------
// Exact bytes.

TEST(QVRCommandsTest, SendMeterDataIsSixtyOneExactBytes)
{
    SendMeterData command;
    command.headerDeviceID_ = deviceA(); // the addressed system
    command.deviceID_ = deviceB();       // the bridge itself
    command.sendMeterData_ = 1;

    auto expected = header(24, 0, 17, deviceA());
    // Spelled out to check the header helper itself: 0x18 is id 24 and 0x11 is body size 17. A
    // mistake shared by header and write would otherwise go unnoticed.
    const uint8_t start[] = {0x18, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00};
    ASSERT_EQ(0, std::memcmp(start, expected.data(), sizeof(start)));
    append(expected, deviceB());
    expected.push_back(0x01);
    ASSERT_EQ(61u, expected.size());
    EXPECT_EQ(expected, bytesOf(command));
}

// The body is a 16-byte DeviceID, a length byte of 6, six letters and a 4-byte type, together 27
// bytes. The type 0x04030201 has four different bytes, so the expected 01 02 03 04 pins the low
// byte first.
TEST(QVRCommandsTest, UpdateDeviceInfoLayout)
{
    UpdateDeviceInfo command;
    EXPECT_EQ(1u, command.deviceType_);
    command.deviceID_ = deviceA();
    command.name_ = "Bridge";
    command.deviceType_ = 0x04030201;

    auto expected = header(2, 0, 27, DeviceID());
    append(expected, deviceA());
    expected.push_back(6);
    for (char c : std::string("Bridge"))
        expected.push_back(uint8_t(c));
    const uint8_t type[] = {0x01, 0x02, 0x03, 0x04};
    expected.insert(expected.end(), type, type + 4);
    EXPECT_EQ(expected, bytesOf(command));
    EXPECT_EQ(27, command.bodySize_);
}

TEST(QVRCommandsTest, HeaderWordsAndReservedBytesAreReadWhateverTheyHold)
{
    auto bytes = header(14, 7, 12, deviceA());
    bytes[2] = 9;
    bytes[4] = 0xFF;
    bytes[6] = 3;
    // Each reserved byte holds its own offset in the message. The area begins at 12, so
    // reserved_[1] must come back as 13.
    for (int i = 12; i < 28; ++i)
        bytes[i] = uint8_t(i);
    const uint8_t body[] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), body, body + sizeof(body));

    bool ok = false;
    auto command = readThroughFactory(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(9, command->headerWord1_);
    EXPECT_EQ(0xFF, command->headerWord2_);
    EXPECT_EQ(3, command->headerWord3_);
    EXPECT_EQ(7, command->version_);
    EXPECT_EQ(13, command->reserved_[1]);
    EXPECT_EQ(deviceA(), command->headerDeviceID_);
    EXPECT_EQ(1u, as<SystemLatencyCheck>(*command).counter_);
    EXPECT_EQ(2u, as<SystemLatencyCheck>(*command).timeMs_);
}

// ---------------------------------------------------------------------------------------------
// Body size 0 and strings.

TEST(QVRCommandsTest, EmptyBodyLeavesEveryFieldAtItsDefault)
{
    QVRCommandFactory factory;
    for (const auto& sample : sampleCases())
    {
        std::unique_ptr<Command> blank(factory.createCommand(sample.id));
        // The version is taken from the blank command because both commands are written out and
        // compared in full, header included.
        const auto bytes = header(sample.id, blank->version_, 0, DeviceID());
        auto command = readThroughFactory(bytes);
        ASSERT_NE(nullptr, command);
        // Written out again, a default command and the received one are the same.
        EXPECT_EQ(bytesOf(*blank), bytesOf(*command)) << sample.name;
    }
    auto color = readThroughFactory(header(11, 0, 0, DeviceID()));
    EXPECT_EQ(1u, as<UpdatePluginColor>(*color).numColors_);
    EXPECT_EQ(0.0f, as<UpdatePluginColor>(*color).colors_[0].position_);
}

TEST(QVRCommandsTest, StringsKeepSixtyFourBytesAndSkipTheRest)
{
    const std::string sixtyFour(64, 'x');
    UpdateDeviceInfo written;
    written.name_ = sixtyFour + "cut";
    EXPECT_EQ(64u, written.name_.size());
    const auto bytes = bytesOf(written);
    // Offset 60 is the length byte, after the header and the DeviceID. The 67 characters given
    // were cut to 64 on assignment.
    EXPECT_EQ(64, bytes[60]);

    // A received length of 200: 64 kept, the device type read after all 200 bytes.
    auto received = header(2, 0, 16 + 1 + 200 + 4, DeviceID());
    append(received, deviceA());
    // The length byte can state more than the 64 characters a name keeps, so read has to step over
    // the rest. If it went on right after the 64th, the device type would be made of letters
    // instead of 3.
    received.push_back(200);
    for (int i = 0; i < 200; ++i)
        received.push_back(uint8_t('a' + i % 26));
    const uint8_t type[] = {3, 0, 0, 0};
    received.insert(received.end(), type, type + 4);
    bool ok = false;
    auto command = readThroughFactory(received, &ok);
    EXPECT_TRUE(ok);
    auto& info = as<UpdateDeviceInfo>(*command);
    EXPECT_EQ(64u, info.name_.size());
    EXPECT_EQ('a', info.name_.c_str()[0]);
    EXPECT_EQ('\0', info.name_.c_str()[64]);
    EXPECT_EQ(3u, info.deviceType_);
}

// ---------------------------------------------------------------------------------------------
// Counts beyond their limits.

TEST(QVRCommandsTest, UpdatePluginsWithThreeHundredEntriesTravelsAsTwoHundredFiftySix)
{
    UpdatePlugins written;
    // The count is larger than the array that gets filled below, so write has to limit it before
    // it walks plugins_.
    written.numPlugins_ = 300;
    for (unsigned i = 0; i < UpdatePlugins::kMaxPlugins; ++i)
        written.plugins_[i] = {pluginNo(i), "T", 1, 1};
    const auto bytes = bytesOf(written);
    EXPECT_EQ(256, bytes[60] | (bytes[61] << 8));
    auto command = readThroughFactory(bytes);
    EXPECT_EQ(256u, as<UpdatePlugins>(*command).numPlugins_);
    EXPECT_EQ(pluginNo(255), as<UpdatePlugins>(*command).plugins_[255].pluginID_);

    // A received count of 300 with 300 entries behind it keeps 256.
    auto received = header(6, 1, 0, DeviceID());
    append(received, deviceA());
    const uint8_t count[] = {0x2C, 0x01, 0, 0};
    received.insert(received.end(), count, count + 4);
    for (unsigned i = 0; i < 300; ++i)
    {
        append(received, DeviceID::from(pluginNo(i)));
        // An empty name (length 0) and two one-byte fields, so an entry takes 16 + 3 = 19 bytes.
        const uint8_t rest[] = {0, 1, 1};
        received.insert(received.end(), rest, rest + 3);
    }
    received.push_back(0);
    // header was given size 0, so the real one is patched in: 16 + 4 + 300 * 19 + 1 = 5721, or
    // 0x1659, puts 0x59 in byte 10 and 0x16 in byte 11.
    const auto body = uint16_t(received.size() - 44);
    received[10] = uint8_t(body);
    received[11] = uint8_t(body >> 8);
    bool ok = false;
    command = readThroughFactory(received, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(256u, as<UpdatePlugins>(*command).numPlugins_);
}

// Compares written sizes. An entry with a one-letter name takes 16 + 1 + 1 + 2 = 20 bytes, so
// version 0 gives a body of 40 and version 1 a body of 41.
TEST(QVRCommandsTest, UpdatePluginsReadsTheTrailingByteOnlyFromVersionOne)
{
    UpdatePlugins written;
    written.version_ = 0;
    written.numPlugins_ = 1;
    written.plugins_[0] = {pluginNo(1), "A", 1, 1};
    EXPECT_EQ(16u + 4 + 20, bytesOf(written).size() - 44);
    written.version_ = 1;
    EXPECT_EQ(16u + 4 + 20 + 1, bytesOf(written).size() - 44);
}

// The limit holds in both directions. Writing 80 pairs gives 20 + 64 * 8 = 532 body bytes. Of 80
// received pairs the first 64 are kept, so the last one is number 63, with position -63 and colour
// 0xFF000000 + 0x3F.
TEST(QVRCommandsTest, UpdatePluginColorClampsToSixtyFourPairs)
{
    UpdatePluginColor written;
    written.numColors_ = 80;
    EXPECT_EQ(16u + 4 + 64 * 8, bytesOf(written).size() - 44);

    auto received = header(11, 0, uint16_t(16 + 4 + 80 * 8), DeviceID());
    append(received, DeviceID::from(pluginNo(1)));
    const uint8_t count[] = {80, 0, 0, 0};
    received.insert(received.end(), count, count + 4);
    for (int i = 0; i < 80; ++i)
    {
        const float position = -float(i);
        const uint32_t colour = 0xFF000000u + uint32_t(i);
        uint8_t pair[8];
        std::memcpy(pair, &position, 4);
        std::memcpy(pair + 4, &colour, 4);
        received.insert(received.end(), pair, pair + 8);
    }
    auto command = readThroughFactory(received);
    auto& color = as<UpdatePluginColor>(*command);
    EXPECT_EQ(64u, color.numColors_);
    EXPECT_EQ(-63.0f, color.colors_[63].position_);
    EXPECT_EQ(0xFF00003Fu, color.colors_[63].color_);
}

TEST(QVRCommandsTest, UpdatePluginTrackInfoClampsAndTracesThreeHundred)
{
    const auto trace = traceOf(
        []
        {
            UpdatePluginTrackInfo written;
            written.numberOfTracks_ = 300;
            const auto bytes = bytesOf(written);
            // _exit ends the process at once, so after a wrong size the read below does not run
            // and its line is missing from the trace.
            if (bytes.size() != 44 + 16 + 4 + 256 * 22)
                _exit(2);

            // The written message becomes an oversized one: count 300 at offset 60, zeroed tracks
            // up to 300, and a body size of 20 + 6600 = 6620 to match.
            auto received = bytes;
            received[60] = 0x2C; // 300
            received[61] = 0x01;
            received.resize(44 + 16 + 4 + 300 * 22, 0);
            received[10] = uint8_t((16 + 4 + 300 * 22) & 0xFF);
            received[11] = uint8_t((16 + 4 + 300 * 22) >> 8);
            auto command = readThroughFactory(received);
            if (as<UpdatePluginTrackInfo>(*command).numberOfTracks_ != 256)
                _exit(3);
        });
    EXPECT_NE(std::string::npos,
              trace.find(
                  "UpdatePluginTrackInfo::write - numberOfTracks_ 300 greater than maxNumberOfTracks_ (256)"))
        << trace;
    EXPECT_NE(
        std::string::npos,
        trace.find("UpdatePluginTrackInfo::read - numberOfTracks_ 300 greater than maxNumberOfTracks_ (256)"))
        << trace;
}

TEST(QVRCommandsTest, LatencyResponseCarriesTheProbeBitForBit)
{
    SystemLatencyCheck probe;
    probe.counter_ = 0xFFFFFFFE;
    // The top and bottom bits are both set, so a trip through a double on the way would change the
    // value.
    probe.timeMs_ = 0x8000000000000001ULL;
    auto received = readThroughFactory(bytesOf(probe));
    SystemLatencyCheckResponse response(as<SystemLatencyCheck>(*received));
    EXPECT_EQ(15, response.commandType_);
    auto bytes = bytesOf(response);
    auto probeBytes = bytesOf(probe);
    // Starts at offset 44 because the headers differ in their id, 14 against 15. The four-iterator
    // form also fails when the lengths differ.
    EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), probeBytes.begin() + 44, probeBytes.end()));
}
} // namespace
