#include <set>

#include <gtest/gtest.h>

#include "plugin/MeterDataQueue.h"

namespace
{
TEST(MeterDataQueueTest, NewQueueHoldsEightUnusedFramesInTheirDefaultState)
{
    MeterDataQueue queue;
    EXPECT_EQ(queue.pendingSize(), 0);
    EXPECT_EQ(queue.unusedSize(), MeterDataQueue::kFramesPerQueue);
    EXPECT_EQ(queue.numChannels_.load(), 1);
    EXPECT_EQ(queue.takePending(), nullptr);

    std::set<MeterDataFrame*> distinct;
    while (auto* frame = queue.takeUnused())
    {
        EXPECT_TRUE(queue.ownsFrame(frame));
        EXPECT_EQ(frame->peakHoldSamples, 500u);
        EXPECT_EQ(frame->clipHoldSamples, 500u);
        EXPECT_EQ(frame->meterTypes, 0u);
        EXPECT_EQ(frame->numGroups, 0u);
        EXPECT_EQ(frame->groups[7].levelDb[63], -100.0f);
        EXPECT_EQ(frame->groups[0].peakDb[0], -100.0f);
        distinct.insert(frame);
    }
    EXPECT_EQ(distinct.size(), 8u);
    for (auto* frame : distinct)
        EXPECT_TRUE(queue.returnToUnused(frame));
}

// Without a consumer the first eight frames wait in order and every later one finds no
// buffer; a returned buffer lets the next frame through, oldest frames still first.
TEST(MeterDataQueueTest, FullQueueDropsNewFramesAndKeepsTheOldestInOrder)
{
    MeterDataQueue queue;
    for (int block = 0; block < 8; ++block)
    {
        auto* frame = queue.takeUnused();
        ASSERT_NE(frame, nullptr);
        frame->numSamples = block;
        ASSERT_TRUE(queue.addToPending(frame));
    }
    EXPECT_EQ(queue.takeUnused(), nullptr);
    EXPECT_EQ(queue.pendingSize(), 8);
    EXPECT_EQ(queue.unusedSize(), 0);

    auto* oldest = queue.takePending();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->numSamples, 0);
    ASSERT_TRUE(queue.returnToUnused(oldest));
    EXPECT_EQ(queue.pendingSize() + queue.unusedSize(), 8);

    auto* next = queue.takeUnused();
    ASSERT_NE(next, nullptr);
    next->numSamples = 8;
    ASSERT_TRUE(queue.addToPending(next));
    for (int expected = 1; expected <= 8; ++expected)
    {
        auto* frame = queue.takePending();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->numSamples, expected);
        queue.returnToUnused(frame);
    }
    EXPECT_EQ(queue.unusedSize(), 8);
}

// A push into a full ring means the eight-buffer invariant broke; it is refused, not
// queued twice.
TEST(MeterDataQueueTest, PushIntoAFullRingIsRefused)
{
    MeterDataQueue queue;
    auto* frame = queue.takeUnused();
    ASSERT_TRUE(queue.returnToUnused(frame));
    EXPECT_FALSE(queue.returnToUnused(frame));
    EXPECT_FALSE(queue.returnToUnused(nullptr));
    EXPECT_EQ(queue.unusedSize(), 8);
}

// All eight buffers belong to the queue wherever they are when it goes (AddressSanitizer
// reports a leak or a double free otherwise).
TEST(MeterDataQueueTest, DestructionFreesFramesInEveryPlace)
{
    auto queue = std::make_unique<MeterDataQueue>();
    for (int i = 0; i < 5; ++i)
        queue->addToPending(queue->takeUnused());
    MeterDataFrame* lentToServer = queue->takePending();
    MeterDataFrame* heldByAudio = queue->takeUnused();
    EXPECT_NE(lentToServer, nullptr);
    EXPECT_NE(heldByAudio, nullptr);
    queue.reset();
}
} // namespace
