// Received bytes are never trusted: every length of every valid message, lying headers and
// random mutations must leave the reader inside the buffer it was given (run under ASan).

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QVRCommandFactory.h"
#include "foundation/tests/SampleCommands.h"
#include "testing/ForkedChild.h"

using testing_support::traceOf;

using namespace wire_test;

namespace
{
// A heap block of exactly the given bytes, so that ASan sees any read past its end.
struct ExactBuffer
{
    explicit ExactBuffer(const uint8_t* bytes, size_t n) : size(n), data(new char[n == 0 ? 1 : n])
    {
        if (n > 0)
            std::memcpy(data.get(), bytes, n);
    }
    size_t size;
    std::unique_ptr<char[]> data;
};

bool readExact(Command& command, const std::vector<uint8_t>& bytes, size_t length)
{
    ExactBuffer buffer(bytes.data(), length);
    return command.read(length == 0 ? nullptr : buffer.data.get(), unsigned(length));
}

std::vector<std::vector<uint8_t>> validMessages()
{
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& sample : sampleCases())
        messages.push_back(bytesOf(*makeSample(sample)));
    // A full-size meter message too.
    UpdateMeterData big;
    big.meterTypes_ = 0x7FFF;
    big.numPlugins_ = 10;
    for (unsigned i = 0; i < 10; ++i)
        big.numChannels_[i] = 64;
    messages.push_back(bytesOf(big));
    return messages;
}

void setBodySize(std::vector<uint8_t>& bytes, uint16_t bodySize)
{
    bytes[10] = uint8_t(bodySize);
    bytes[11] = uint8_t(bodySize >> 8);
}

TEST(WireHostileInputTest, EveryTruncationOfEveryMessageFailsWithoutReadingPast)
{
    QVRCommandFactory factory;
    for (const auto& message : validMessages())
    {
        const uint16_t id = uint16_t(message[0] | (message[1] << 8));
        // The header says the full body but fewer bytes arrived ...
        // One object per message: a fresh meter message per length would only cost time.
        std::unique_ptr<Command> command(factory.createCommand(id));
        ASSERT_NE(nullptr, command);
        for (size_t length = 0; length <= message.size(); ++length)
        {
            EXPECT_EQ(length == message.size(), readExact(*command, message, length))
                << "id " << id << " length " << length;
        }
        // ... or the header itself claims a shorter (non-empty) body, with the bytes to match.
        for (size_t length = 45; length < message.size(); ++length)
        {
            auto shorter = message;
            setBodySize(shorter, uint16_t(length - 44));
            EXPECT_FALSE(readExact(*command, shorter, length)) << "id " << id << " body " << length - 44;
        }
    }
}

TEST(WireHostileInputTest, OversizedBodySizeIsTracedAndBoundedByTheBuffer)
{
    for (const auto& message : validMessages())
    {
        auto lying = message;
        setBodySize(lying, 0xFFFF);
        QVRCommandFactory factory;
        std::unique_ptr<Command> command(factory.createCommand(uint16_t(lying[0] | (lying[1] << 8))));
        // Whatever the claim, nothing beyond the bytes given is touched.
        readExact(*command, lying, lying.size());
    }
    const auto trace = traceOf(
        []
        {
            auto message = bytesOf(SendMeterData());
            setBodySize(message, 32725);
            SendMeterData command;
            readExact(command, message, message.size());
        });
    EXPECT_NE(std::string::npos, trace.find("Command::read - total size exceeds PROTOCOL_MAX_COMMAND_SIZE"))
        << trace;
}

TEST(WireHostileInputTest, StringLengthPastTheBodyKeepsTheDefault)
{
    UpdateDeviceInfo written;
    written.name_ = "Bridge";
    auto bytes = bytesOf(written);
    bytes[60] = 200; // claims 200 bytes, 10 follow
    UpdateDeviceInfo command;
    EXPECT_FALSE(readExact(command, bytes, bytes.size()));
    EXPECT_TRUE(command.name_.empty());
    EXPECT_EQ(1u, command.deviceType_);
}

TEST(WireHostileInputTest, CountsPastTheBodyKeepOnlyWholeEntries)
{
    UpdatePlugins written;
    written.numPlugins_ = 3;
    for (unsigned i = 0; i < 3; ++i)
        written.plugins_[i] = {pluginNo(i + 1), "Track", 1, 2};
    auto bytes = bytesOf(written);
    bytes[60] = 200; // count claims 200 entries
    UpdatePlugins command;
    EXPECT_FALSE(readExact(command, bytes, bytes.size()));
    // The trailing byte is read as the start of a fourth entry, which is cut off.
    EXPECT_EQ(3u, command.numPlugins_);
    EXPECT_EQ(pluginNo(3), command.plugins_[2].pluginID_);

    UpdateMeterData meter;
    meter.numPlugins_ = 2;
    meter.meterTypes_ = 0x7FFF;
    meter.numChannels_[0] = meter.numChannels_[1] = 64;
    auto meterBytes = bytesOf(meter);
    meterBytes[72] = 255;
    UpdateMeterData back;
    EXPECT_FALSE(readExact(back, meterBytes, meterBytes.size()));
    EXPECT_LE(back.numPlugins_, 256u);
}

// Seeded random mutations of valid messages and random headers with random bodies. Whatever
// read makes of them, the result can be written again and read back to the same bytes.
TEST(WireHostileInputTest, SeededRandomMutationsNeverCrash)
{
    std::mt19937 random(20261216);
    const auto messages = validMessages();
    QVRCommandFactory factory;
    std::vector<uint8_t> out(PROTOCOL_MAX_COMMAND_SIZE);
    int readOk = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<uint8_t> bytes;
        if (round % 4 == 3)
        {
            // Random header (any id 0..30) and random body.
            bytes.resize(44 + random() % 400);
            for (auto& b : bytes)
                b = uint8_t(random());
            bytes[0] = uint8_t(random() % 31);
            bytes[1] = 0;
        }
        else
        {
            bytes = messages[random() % messages.size()];
            const int flips = 1 + int(random() % 8);
            for (int f = 0; f < flips; ++f)
            {
                const size_t at = 2 + random() % (bytes.size() - 2); // keep the id
                bytes[at] = uint8_t(random() % 3 == 0 ? 0xFF : random());
            }
            if (random() % 3 == 0)
                bytes.resize(random() % (bytes.size() + 1));
        }
        if (bytes.size() < 2)
            continue;
        const uint16_t id = uint16_t(bytes[0] | (bytes[1] << 8));
        std::unique_ptr<Command> command(factory.createCommand(id));
        if (command == nullptr)
            continue;
        if (readExact(*command, bytes, bytes.size()))
            ++readOk;
        // The meter message is always written with all three series, as version 2 says.
        if (id == UpdateMeterData::kCommandType)
            command->version_ = UpdateMeterData::kVersion;
        ASSERT_TRUE(command->write(reinterpret_cast<char*>(out.data()), unsigned(out.size())));
        std::vector<uint8_t> again(out.begin(), out.begin() + 44 + command->bodySize_);
        std::unique_ptr<Command> copy(factory.createCommand(id));
        ASSERT_TRUE(readExact(*copy, again, again.size())) << "id " << id;
        EXPECT_EQ(again, bytesOf(*copy)) << "id " << id;
    }
    EXPECT_GT(readOk, 150);
}

TEST(WireHostileInputTest, WriteIntoASmallBufferFailsWithoutWritingPast)
{
    for (const auto& sample : sampleCases())
    {
        auto command = makeSample(sample);
        const unsigned full = 44 + sample.bodySize;
        for (unsigned capacity = 0; capacity < full; ++capacity)
        {
            std::unique_ptr<char[]> buffer(new char[capacity + 1]);
            EXPECT_FALSE(command->write(capacity == 0 ? nullptr : buffer.get(), capacity)) << sample.name;
        }
        std::unique_ptr<char[]> buffer(new char[full]);
        EXPECT_TRUE(command->write(buffer.get(), full)) << sample.name;
        EXPECT_EQ(sample.bodySize, command->bodySize_);
    }
}
} // namespace
