#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/MeterDataPool.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UpdateMeterData.h"

namespace
{
using qvr::MeterDataPool;

// A message of count instances with channelsOf(instance) channels each, every cell a value of
// its own.
template <typename ChannelsOf>
std::vector<char> wireMessageWith(unsigned count, ChannelsOf channelsOf, uint64_t types, uint16_t version = 2)
{
    auto m = std::make_unique<UpdateMeterData>();
    m->deviceID_ = DeviceID::createRandom();
    m->numSamples_ = 1234 + count;
    m->blockDuration_ = 10667;
    m->meterTypes_ = types;
    m->numPlugins_ = count;
    for (unsigned i = 0; i < count; ++i)
    {
        m->setPluginID(i, PluginID::createRandom());
        const uint32_t channels = channelsOf(i);
        m->numChannels_[i] = channels;
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned c = 0; c < channels; ++c)
                m->valueTables_[t][i][c] = -float(t * 100 + i + c) / 7.0f;
    }
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
    m->write(bytes.data(), unsigned(bytes.size()));
    bytes.resize(m->messageSize());
    bytes[8] = static_cast<char>(version);
    return bytes;
}

// The same, channels in every instance.
std::vector<char> wireMessage(unsigned count, uint32_t channels, uint64_t types, uint16_t version = 2)
{
    return wireMessageWith(
        count, [channels](unsigned) { return channels; }, types, version);
}

// Instances of 0 to 19 channels side by side: mono, stereo, wider, and past series A.
uint32_t mixedChannels(unsigned instance)
{
    return (instance * 7) % 20;
}

::testing::AssertionResult sameMessage(const UpdateMeterData& a, const UpdateMeterData& b)
{
    if (a.commandType_ != b.commandType_ || a.version_ != b.version_ || a.bodySize_ != b.bodySize_ ||
        !(a.deviceID_ == b.deviceID_) || a.numSamples_ != b.numSamples_ || a.blockDuration_ != b.blockDuration_ ||
        a.numPlugins_ != b.numPlugins_ || a.meterTypes_ != b.meterTypes_)
        return ::testing::AssertionFailure() << "fixed fields differ";
    for (unsigned i = 0; i < UpdateMeterData::kMaxPlugins; ++i)
        if (!(a.pluginIDs_[i] == b.pluginIDs_[i]) || a.numChannels_[i] != b.numChannels_[i])
            return ::testing::AssertionFailure() << "entry " << i << " differs";
    if (std::memcmp(a.valueTables_, b.valueTables_, sizeof(a.valueTables_)) != 0)
        return ::testing::AssertionFailure() << "tables differ";
    return ::testing::AssertionSuccess();
}

// A pooled message that held a large message reads the next one exactly as a new object would,
// whatever the previous one filled (more instances, more channels, other meter types,
// another version).
TEST(MeterDataPoolTest, aReusedMessageReadsLikeANewOne)
{
    const struct
    {
        std::vector<char> first;
        std::vector<char> second;
    } cases[] = {
        {wireMessage(256, 2, 0x7FFF), wireMessage(3, 1, 0x2)},
        {wireMessage(10, 64, 0x7FFF), wireMessage(10, 2, 0x7FFF)},
        {wireMessage(4, 40, 0xE0), wireMessage(4, 40, 0xE0, 0)},
        {wireMessage(20, 8, 0x3), wireMessage(0, 0, 0)},
    };
    auto pool = MeterDataPool::create(1);
    for (const auto& c : cases)
    {
        auto* pooled = pool->take();
        ASSERT_NE(pooled, nullptr);
        pooled->read(c.first.data(), unsigned(c.first.size()));
        MeterDataPool::giveBack(pooled);

        auto* reused = pool->take();
        ASSERT_EQ(reused, pooled); // the same object again, no new one
        const auto fresh = std::make_unique<UpdateMeterData>();
        EXPECT_TRUE(sameMessage(*reused, *fresh)) << "a message taken again is as new";
        const bool reusedRead = reused->read(c.second.data(), unsigned(c.second.size()));
        auto expected = std::make_unique<UpdateMeterData>();
        EXPECT_EQ(reusedRead, expected->read(c.second.data(), unsigned(c.second.size())));
        EXPECT_TRUE(sameMessage(*reused, *expected));
        MeterDataPool::giveBack(reused);
    }
    EXPECT_EQ(pool->made(), 1u);
}

// A message refilled over what it held (the client's path: taken uncleared, read with
// readReplacing) ends exactly as a new message that read the same bytes, for every pair of
// earlier and later message: fewer or more instances, channels, instances of mixed widths,
// meter types, other versions, an empty body and bodies cut short inside the entries and
// inside the values.
TEST(MeterDataPoolTest, aRefilledMessageEndsLikeANewOneThatReadTheSameBytes)
{
    auto cut = [](std::vector<char> bytes, size_t keep)
    {
        bytes.resize(keep);
        return bytes;
    };
    const std::vector<std::vector<char>> messages = {
        wireMessage(256, 2, 0x7FFF),
        wireMessage(3, 1, 0x2),
        wireMessage(10, 64, 0x7FFF),
        wireMessage(10, 2, 0x7FFF),
        wireMessage(4, 40, 0xE0),
        wireMessage(4, 40, 0xE0, 0),
        wireMessage(4, 40, 0x7FFF, 1),
        wireMessage(20, 8, 0x3),
        wireMessage(0, 0, 0),
        wireMessageWith(30, mixedChannels, 0x7FFF),
        wireMessageWith(30, mixedChannels, 0x7FFF, 1),
        cut(wireMessage(10, 2, 0x7FFF), PROTOCOL_HEADER_SIZE + 40 + 5 * 20 + 3),
        cut(wireMessage(10, 64, 0x7FFF), 9000),
        cut(wireMessageWith(30, mixedChannels, 0x7FFF), 5000),
        cut(wireMessage(3, 1, 0x2), PROTOCOL_HEADER_SIZE),
    };
    auto pool = MeterDataPool::create(1);
    for (size_t a = 0; a < messages.size(); ++a)
        for (size_t b = 0; b < messages.size(); ++b)
        {
            auto* pooled = pool->takeForRefill();
            ASSERT_NE(pooled, nullptr);
            pooled->readReplacing(messages[a].data(), unsigned(messages[a].size()));
            pooled->senderID_ = DeviceID::createRandom();
            MeterDataPool::giveBack(pooled);

            auto* refilled = pool->takeForRefill();
            ASSERT_EQ(refilled, pooled);
            const bool refilledRead = refilled->readReplacing(messages[b].data(), unsigned(messages[b].size()));
            auto expected = std::make_unique<UpdateMeterData>();
            EXPECT_EQ(refilledRead, expected->read(messages[b].data(), unsigned(messages[b].size())))
                << a << " then " << b;
            EXPECT_TRUE(sameMessage(*refilled, *expected)) << a << " then " << b;
            // The command header too: the refilled one must not keep the earlier sender's.
            EXPECT_EQ(refilled->senderID_, expected->senderID_) << a << " then " << b;
            MeterDataPool::giveBack(refilled);
        }
    EXPECT_EQ(pool->made(), 1u);
}

// The messages a pool leaves when its client goes serve the next client's pool: taken there
// they read exactly as new ones, whatever they held, and count against the new pool's capacity.
TEST(MeterDataPoolTest, messagesOfAPoolThatWentServeTheNextOneAsNew)
{
    const auto big = wireMessage(256, 2, 0x7FFF);
    const auto small = wireMessage(5, 3, 0x13);
    {
        auto old = MeterDataPool::create(2);
        UpdateMeterData* held[2] = {old->take(), old->take()};
        for (auto* m : held)
        {
            ASSERT_NE(m, nullptr);
            m->read(big.data(), unsigned(big.size()));
            MeterDataPool::giveBack(m);
        }
    } // the client and its pool go; its messages stay as spares

    auto pool = MeterDataPool::create(2);
    const auto fresh = std::make_unique<UpdateMeterData>();
    auto expected = std::make_unique<UpdateMeterData>();
    ASSERT_TRUE(expected->read(small.data(), unsigned(small.size())));
    UpdateMeterData* taken[2] = {pool->take(), pool->take()};
    for (auto* m : taken)
    {
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(sameMessage(*m, *fresh)) << "a spare taken again is as new";
        EXPECT_TRUE(m->read(small.data(), unsigned(small.size())));
        EXPECT_TRUE(sameMessage(*m, *expected));
    }
    EXPECT_EQ(pool->take(), nullptr);
    EXPECT_EQ(pool->made(), 2u);
    for (auto* m : taken)
        MeterDataPool::giveBack(m);
}

TEST(MeterDataPoolTest, atMostCapacityMessagesExistAndADeletedOneFreesItsPlace)
{
    auto pool = MeterDataPool::create(3);
    std::vector<UpdateMeterData*> out;
    for (int i = 0; i < 3; ++i)
        out.push_back(pool->take());
    EXPECT_EQ(pool->take(), nullptr);
    EXPECT_EQ(pool->made(), 3u);

    qvr::releaseCommand(out.back()); // back to the pool
    out.pop_back();
    auto* again = pool->take();
    ASSERT_NE(again, nullptr);
    out.push_back(again);

    delete out.back(); // an owner that deletes instead: the place is free, nothing leaks
    out.pop_back();
    EXPECT_EQ(pool->made(), 2u);
    out.push_back(pool->take());
    ASSERT_NE(out.back(), nullptr);
    for (auto* m : out)
        qvr::releaseCommand(m);
    EXPECT_EQ(pool->made(), 3u);
}

// The bridge's client manager may outlive its client with messages still queued; they go
// back to a pool that lives on until the last of them is released.
TEST(MeterDataPoolTest, queuedMessagesOutliveTheirClientsPool)
{
    qvr::QVRCommandQueue queue;
    queue.acceptMeterData_ = true;
    {
        auto pool = MeterDataPool::create(4);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.addCommand(qvr::ReceivedCommand(pool->take())));
    } // the client and its reference go
    qvr::ReceivedCommand handled;
    ASSERT_TRUE(queue.try_pop(handled));
    handled.reset(); // released when handled
    // The rest go with the queue; LeakSanitizer checks that nothing is left.
}

TEST(MeterDataPoolTest, aCopyOfAPooledMessageIsAnOrdinaryMessage)
{
    auto pool = MeterDataPool::create(1);
    auto* pooled = pool->take();
    const auto bytes = wireMessage(2, 2, 0x2);
    ASSERT_TRUE(pooled->read(bytes.data(), unsigned(bytes.size())));
    auto copy = std::make_unique<UpdateMeterData>(*pooled);
    EXPECT_TRUE(sameMessage(*copy, *pooled));
    qvr::releaseCommand(copy.release()); // deleted, not pooled
    EXPECT_EQ(pool->made(), 1u);
    EXPECT_EQ(pool->take(), nullptr);
    qvr::releaseCommand(pooled);
    auto* again = pool->take();
    EXPECT_EQ(again, pooled);
    qvr::releaseCommand(again);
}
} // namespace
