// Queues with real producer and consumer threads; meant to run under ThreadSanitizer.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/MpmcQueue.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"

namespace
{
// A value that tells its producer and its number within that producer.
constexpr uint64_t encode(unsigned producer, uint64_t n)
{
    // The producer sits in the upper 32 bits and the number in the lower 32, so producer 2 with
    // number 5 gives 0x200000005. The number must stay below 2^32 or it would spill into the
    // producer.
    return (uint64_t(producer) << 32) | n;
}

// With a single slot, the producer can add an item only after the consumer has taken the previous
// one. One thread on each side means the values must arrive as 0, 1, 2 and so on, without a gap.
TEST(MpmcQueueThreadTest, CapacityOneCarriesEveryItemInOrderAcrossThreads)
{
    constexpr uint64_t kItems = 5000;
    MpmcQueue<uint64_t> queue(1);
    std::thread producer(
        [&]
        {
            // The index moves on only after a successful push, so a refused value is tried again
            // and not skipped.
            for (uint64_t i = 0; i < kItems;)
                if (queue.try_push(i))
                    ++i;
                else
                    std::this_thread::yield();
        });
    uint64_t expected = 0;
    while (expected < kItems)
    {
        uint64_t value = 0;
        if (queue.try_pop(value))
        {
            ASSERT_EQ(expected, value);
            ++expected;
        }
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(queue.empty());
}

// Both producers start on an empty queue while this thread consumes, and each command carries its
// producer and index so that losses, repeats and swaps show up.
TEST(MpmcQueueThreadTest, TwoProducersFillAnEmptyQueueAndEveryCommandArrivesOnce)
{
    qvr::QVRCommandQueue queue;
    // Two producers with 512 commands each make 1024, which is the queue's default capacity. Even
    // if the consumer does not run at all, no push should be refused for lack of room.
    constexpr unsigned kPerProducer = 512;
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (unsigned p = 0; p < 2; ++p)
        producers.emplace_back(
            [&, p]
            {
                while (!go.load())
                    std::this_thread::yield();
                for (unsigned i = 0; i < kPerProducer; ++i)
                {
                    auto* check = new SystemLatencyCheck();
                    // These two fields only serve as labels here: the producer and the index
                    // within it.
                    check->counter_ = p;
                    check->timeMs_ = i;
                    if (!queue.addCommand(qvr::ReceivedCommand(check)))
                        ++refused;
                }
            });
    // The consumer runs at the same time as the producers.
    std::vector<std::vector<bool>> seen(2, std::vector<bool>(kPerProducer, false));
    // Starts at -1 so that index 0 counts as later than nothing. The values are signed and
    // compared as signed, because an unsigned -1 would be the largest number.
    std::vector<int64_t> lastOf(2, -1);
    unsigned popped = 0;
    go = true;
    // A refused command never arrives, so waiting for the full number would then not end. Leaving
    // on a refusal lets the checks after the join report it.
    while (popped < 2 * kPerProducer && refused.load() == 0)
    {
        qvr::ReceivedCommand command;
        if (!queue.try_pop(command))
        {
            std::this_thread::yield();
            continue;
        }
        auto* check = dynamic_cast<SystemLatencyCheck*>(command.get());
        ASSERT_NE(nullptr, check);
        // Checked before the value is used as an index into the two vectors.
        ASSERT_LT(check->counter_, 2u);
        ASSERT_FALSE(seen[check->counter_][check->timeMs_]);
        seen[check->counter_][check->timeMs_] = true;
        // Each producer's commands come out in the order it pushed them.
        EXPECT_GT(int64_t(check->timeMs_), lastOf[check->counter_]);
        lastOf[check->counter_] = int64_t(check->timeMs_);
        ++popped;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(2 * kPerProducer, popped);
    EXPECT_TRUE(queue.empty());
}

TEST(MpmcQueueThreadTest, ManyProducersAndConsumersLoseAndDuplicateNothing)
{
    constexpr unsigned kThreads = 3;
    constexpr uint64_t kPerProducer = 10000;
    // A ring much smaller than the item count makes the threads meet both the full and the empty
    // case often.
    MpmcQueue<uint64_t> queue(8);
    std::atomic<uint64_t> sum{0}, count{0};
    std::vector<std::thread> threads;
    for (unsigned p = 0; p < kThreads; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (uint64_t i = 0; i < kPerProducer;)
                    if (queue.try_push(encode(p, i)))
                        ++i;
                    else
                        std::this_thread::yield();
            });
    for (unsigned c = 0; c < kThreads; ++c)
        threads.emplace_back(
            [&]
            {
                // Consumers stop on the shared total and not on an empty queue, because the queue
                // can be empty for a moment while producers still have items to push.
                while (count.load() < kThreads * kPerProducer)
                {
                    uint64_t value = 0;
                    if (queue.try_pop(value))
                    {
                        // The mask drops the producer and keeps the number, so all three producers
                        // add the same series.
                        sum += value & 0xFFFFFFFFu;
                        ++count;
                    }
                    else
                        std::this_thread::yield();
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(kThreads * kPerProducer, count.load());
    // Each producer contributes 0 + 1 + ... + 9999 = 49,995,000, so the three together give
    // 149,985,000. A wrong or repeated value in place of another would normally shift this sum
    // even though the count is right.
    EXPECT_EQ(kThreads * (kPerProducer * (kPerProducer - 1) / 2), sum.load());
}

TEST(MpmcQueueThreadTest, SharedCommandsCrossThreadsAndAreReleased)
{
    std::weak_ptr<Command> watch;
    {
        MpmcQueue<std::shared_ptr<Command>> ring(100);
        auto command = std::make_shared<SendMeterData>();
        watch = command;
        std::atomic<bool> done{false};
        std::thread writer(
            [&]
            {
                std::shared_ptr<Command> out;
                // The flag is read before the emptiness test. Once it is seen set, all pushes are
                // over, so an empty ring then stays empty and the thread may leave.
                while (!done.load() || !ring.empty())
                    if (ring.try_pop(out))
                        out.reset();
                    else
                        std::this_thread::yield();
            });
        // Pushes 2000 references to one command through 100 slots, so its reference count is
        // changed from both threads at once.
        for (int i = 0; i < 2000; ++i)
            while (!ring.try_push(command))
                std::this_thread::yield();
        // Gives up this thread's own reference, so that only the ring or the writer could still
        // keep the command alive.
        command.reset();
        done = true;
        writer.join();
    }
    EXPECT_TRUE(watch.expired());
}

// One thread queues 400 commands while this one keeps flipping the flag and draining. Which meter
// messages get refused depends on timing, so only totals are checked: 50 of the 400 are meter
// messages, and the other 350 must all be accepted.
TEST(MpmcQueueThreadTest, AcceptFlagFlipsWhileANetworkThreadQueues)
{
    qvr::QVRCommandQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<int> added{0}, refusedMeter{0}, refusedOther{0};
    std::thread network(
        [&]
        {
            for (int i = 0; i < 400; ++i)
            {
                // Stay below the capacity so that only the flag can refuse.
                while (queue.size() > 1000)
                    std::this_thread::yield();
                // Meter messages are large objects; one in eight keeps the run short under TSan.
                const bool meter = i % 8 == 0;
                // The casts give both branches the same pointer type, which the conditional
                // expression needs.
                qvr::ReceivedCommand command(meter ? static_cast<Command*>(new UpdateMeterData())
                                                   : static_cast<Command*>(new SystemLatencyCheck()));
                if (queue.addCommand(std::move(command)))
                    ++added;
                else
                    ++(meter ? refusedMeter : refusedOther);
            }
            // Set after the last push, so once the loop below sees it, draining to empty means
            // nothing is left to come.
            stop = true;
        });
    int handled = 0;
    while (!stop.load() || !queue.empty())
    {
        // The load and the store are separate steps, but no flip can be lost because this is the
        // only thread that writes the flag.
        queue.acceptMeterData_ = !queue.acceptMeterData_.load();
        qvr::ReceivedCommand command;
        while (queue.try_pop(command))
            ++handled;
    }
    network.join();
    EXPECT_EQ(0, refusedOther.load());
    // Every command was either accepted or was a refused meter message, and each accepted one must
    // also have been popped.
    EXPECT_EQ(400, added.load() + refusedMeter.load());
    EXPECT_EQ(added.load(), handled);
}
} // namespace
