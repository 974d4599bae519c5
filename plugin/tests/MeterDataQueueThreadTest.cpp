#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/MeterDataQueue.h"

namespace
{
// An audio-role producer fills frames with a running block number while a server-role
// consumer takes them and gives them back. Every block that found a buffer must arrive
// exactly once and in order, and afterwards exactly the eight buffers are in circulation.
TEST(MeterDataQueueThreadTest, ProducerAndConsumerKeepEightFramesInCirculation)
{
    constexpr int64_t kBlocks = 200000;
    MeterDataQueue queue;
    std::atomic<bool> producerDone{false};
    std::vector<int64_t> queuedBlocks;
    std::vector<int64_t> receivedBlocks;
    queuedBlocks.reserve(kBlocks);
    receivedBlocks.reserve(kBlocks);

    std::thread audio(
        [&]
        {
            for (int64_t block = 0; block < kBlocks; ++block)
            {
                MeterDataFrame* frame = queue.takeUnused();
                if (frame == nullptr)
                    continue; // dropped, as the audio thread does
                frame->numSamples = block;
                frame->groups[0].levelDb[0] = static_cast<float>(block % 1000);
                ASSERT_TRUE(queue.addToPending(frame));
                queuedBlocks.push_back(block);
            }
            producerDone = true;
        });

    std::thread server(
        [&]
        {
            for (;;)
            {
                const bool finished = producerDone.load();
                MeterDataFrame* frame = queue.takePending();
                if (frame == nullptr)
                {
                    if (finished)
                        break;
                    std::this_thread::yield();
                    continue;
                }
                EXPECT_TRUE(queue.ownsFrame(frame));
                EXPECT_EQ(frame->groups[0].levelDb[0], static_cast<float>(frame->numSamples % 1000));
                receivedBlocks.push_back(frame->numSamples);
                ASSERT_TRUE(queue.returnToUnused(frame));
            }
        });

    audio.join();
    server.join();

    EXPECT_EQ(receivedBlocks, queuedBlocks);
    EXPECT_GT(receivedBlocks.size(), 0u);
    EXPECT_EQ(queue.pendingSize(), 0);
    EXPECT_EQ(queue.unusedSize(), MeterDataQueue::kFramesPerQueue);

    std::set<MeterDataFrame*> distinct;
    while (auto* frame = queue.takeUnused())
        distinct.insert(frame);
    EXPECT_EQ(distinct.size(), 8u);
}

// Destroying the queue while the other thread's frames are still pending frees every
// buffer once (checked by the sanitizers).
TEST(MeterDataQueueThreadTest, DestructionWithFramesPendingFromAnotherThread)
{
    auto queue = std::make_unique<MeterDataQueue>();
    std::thread audio(
        [&]
        {
            while (auto* frame = queue->takeUnused())
                queue->addToPending(frame);
        });
    audio.join();
    EXPECT_EQ(queue->pendingSize(), 8);
    queue.reset();
}
} // namespace
