// Receiving meter data on the real TCP client from a raw loopback peer: the pooled messages,
// the accept flag, and a message thread that stops handing messages back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"
#include "foundation/tests/ClientTestSupport.h"
#include "testing/AllocationCounter.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using namespace tcp_test;
using testing_support::waitUntil;

std::vector<char> meterMessage(uint64_t numSamples)
{
    auto m = std::make_unique<UpdateMeterData>();
    m->numSamples_ = numSamples;
    m->meterTypes_ = 0x7FFF;
    m->numPlugins_ = 64;
    for (unsigned i = 0; i < 64; ++i)
    {
        m->setPluginID(i, PluginID::createRandom());
        m->numChannels_[i] = 2;
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            m->valueTables_[t][i][0] = m->valueTables_[t][i][1] = -float(t + i);
    }
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
    m->write(bytes.data(), unsigned(bytes.size()));
    bytes.resize(m->messageSize());
    return bytes;
}

std::vector<char> latencyCheck(uint32_t counter)
{
    SystemLatencyCheck probe;
    probe.counter_ = counter;
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
    probe.write(bytes.data(), unsigned(bytes.size()));
    bytes.resize(probe.messageSize());
    return bytes;
}

class ClientMeterDataNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client_ = std::make_shared<qvr::Client>(network_.io(), factory_, queue_, &handler_,
                                                tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
        ASSERT_TRUE(client_->connect({listener_.endpoint()}));
        peer_ = listener_.accept();
        ASSERT_TRUE(peer_.is_open());
        ASSERT_TRUE(waitUntil([&] { return handler_.connected.load() == 1; }));
    }

    void TearDown() override
    {
        client_->close();
        network_.flush();
        network_.stop();
        client_.reset();
    }

    // Pops and hands back what arrived until count meter messages were handled; the other
    // commands it met are counted in others_. A plain loop: it runs while allocations are
    // counted.
    bool handle(size_t count)
    {
        size_t handled = 0;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (handled < count && std::chrono::steady_clock::now() < until)
        {
            qvr::ReceivedCommand command;
            if (!queue_.try_pop(command))
            {
                std::this_thread::yield();
                continue;
            }
            if (command->commandType_ == UpdateMeterData::kCommandType)
            {
                lastSamples_ = static_cast<UpdateMeterData*>(command.get())->numSamples_;
                ++handled;
            }
            else
                ++others_;
        }
        return handled == count;
    }

    QVRCommandFactory factory_;
    qvr::QVRCommandQueue queue_;
    RecordingHandler handler_;
    RawListener listener_;
    tcp::socket peer_{listener_.io()};
    NetworkThread network_;
    std::shared_ptr<qvr::Client> client_;
    uint64_t lastSamples_ = 0;
    size_t others_ = 0;
};

// Once the pool is warm, neither the network thread reading a message nor the message thread
// handing it back allocates.
TEST_F(ClientMeterDataNetTest, receivingMeterDataAllocatesNothingPerMessage)
{
    queue_.acceptMeterData_ = true;
    const auto bytes = meterMessage(7);
    // Warm-up (the pool, asio's handler memory) in batches of the pool's size, each handled
    // before the next goes: a network thread further ahead of the message thread than that
    // drops the newest data, as it must, and on a busy machine it easily is.
    const size_t batch = qvr::MeterDataPool::kDefaultCapacity;
    for (int round = 0; round < 3; ++round)
    {
        for (size_t i = 0; i < batch; ++i)
            ASSERT_TRUE(sendAll(peer_, bytes));
        ASSERT_TRUE(handle(batch));
    }

    std::atomic<int> networkAllocations{-1};
    asio::post(network_.io(), [] { testing_support::startCountingAllocations(); });
    network_.flush();
    testing_support::startCountingAllocations();
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(sendAll(peer_, bytes));
        ASSERT_TRUE(handle(1));
    }
    const int messageThreadAllocations = testing_support::stopCountingAllocations();
    asio::post(network_.io(), [&] { networkAllocations = testing_support::stopCountingAllocations(); });
    network_.flush();
    EXPECT_EQ(networkAllocations.load(), 0);
    EXPECT_EQ(messageThreadAllocations, 0);
    EXPECT_LE(client_->meterDataPool().made(), qvr::MeterDataPool::kDefaultCapacity);
    EXPECT_EQ(client_->droppedMeterDataCount(), 0u);
}

// A message thread that stops handing messages back: the newest data is dropped and counted,
// the memory stays at the pool's size, the connection stays up and in step.
TEST_F(ClientMeterDataNetTest, aStalledMessageThreadDropsTheNewestDataAndKeepsTheConnection)
{
    queue_.acceptMeterData_ = true;
    const size_t capacity = qvr::MeterDataPool::kDefaultCapacity;
    for (uint64_t i = 0; i < capacity + 10; ++i)
        ASSERT_TRUE(sendAll(peer_, meterMessage(i)));
    ASSERT_TRUE(sendAll(peer_, latencyCheck(1)));
    ASSERT_TRUE(waitUntil([&] { return queue_.size() == int64_t(capacity) + 1; }))
        << queue_.size() << " queued";
    EXPECT_EQ(client_->droppedMeterDataCount(), 10u);
    EXPECT_EQ(client_->meterDataPool().made(), capacity);
    EXPECT_EQ(handler_.disconnected.load(), 0);

    // The oldest were kept; once they are handed back, new data flows again.
    ASSERT_TRUE(handle(capacity));
    EXPECT_EQ(lastSamples_, capacity - 1);
    ASSERT_TRUE(sendAll(peer_, meterMessage(1000)));
    ASSERT_TRUE(handle(1));
    EXPECT_EQ(lastSamples_, 1000u);
    EXPECT_EQ(others_, 1u);
    EXPECT_EQ(client_->droppedMeterDataCount(), 10u);
    EXPECT_EQ(handler_.disconnected.load(), 0);
}

// Meter data nobody accepts never takes a pooled message (no table is read); the commands
// around it still arrive.
TEST_F(ClientMeterDataNetTest, meterDataThatIsNotAcceptedTakesNoMessage)
{
    for (uint64_t i = 0; i < 5; ++i)
        ASSERT_TRUE(sendAll(peer_, meterMessage(i)));
    ASSERT_TRUE(sendAll(peer_, latencyCheck(2)));
    ASSERT_TRUE(waitUntil([&] { return queue_.size() == 1; }));
    qvr::ReceivedCommand command;
    ASSERT_TRUE(queue_.try_pop(command));
    EXPECT_EQ(command->commandType_, SystemLatencyCheck::kCommandType);
    command.reset();
    EXPECT_EQ(client_->meterDataPool().made(), 0u);
    EXPECT_EQ(client_->droppedMeterDataCount(), 0u);

    queue_.acceptMeterData_ = true;
    ASSERT_TRUE(sendAll(peer_, meterMessage(9)));
    ASSERT_TRUE(handle(1));
    EXPECT_EQ(lastSamples_, 9u);
}
} // namespace
