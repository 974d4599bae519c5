/*
 * Checks the bounded queues from the caller's side: how much they hold, which item comes out
 * first, and who owns an item after a push is accepted or refused. Each test builds its own queue,
 * fills it to its limit and looks at what a further push or pop does to the queue and to the
 * caller's variable. Ownership is made visible by a live-object counter or by weak pointers, read
 * before and after the queue's scope ends. The command queue tests add the trace written on a
 * refusal and the flag that gates meter data.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/MpmcQueue.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "testing/ForkedChild.h"

namespace
{
// Counts live objects so that tests can see who deleted what.
class CountedCommand : public QVRCommand
{
public:
    // The tag records the order of creation, so a test can tell which command was popped.
    explicit CountedCommand(int& alive, int tag = 0) : QVRCommand(14), alive_(alive), tag_(tag) { ++alive_; }
    ~CountedCommand() override { --alive_; }
    int tag() const { return tag_; }

private:
    // Refers to a counter in the test, which must outlive every command; the test therefore
    // declares it outside the queue's block.
    int& alive_;
    int tag_;
};

// With one slot, every round reuses the same place, so full and empty must be told apart each
// time. In round 5, for example, 5 goes in, -1 is refused, and 5 comes out; -2 is never pushed, so
// it would reveal a pop that reports success without writing.
TEST(MpmcQueueTest, CapacityOneAlternatesThroughManyRounds)
{
    MpmcQueue<int> queue(1);
    for (int round = 0; round < 1000; ++round)
    {
        ASSERT_TRUE(queue.try_push(round));
        ASSERT_FALSE(queue.try_push(-1));
        EXPECT_EQ(1, queue.size());
        int out = -2;
        ASSERT_TRUE(queue.try_pop(out));
        EXPECT_EQ(round, out);
        EXPECT_TRUE(queue.empty());
    }
}

TEST(MpmcQueueTest, PopOfAnEmptyQueueLeavesItsArgument)
{
    MpmcQueue<int> queue(4);
    int out = 42;
    EXPECT_FALSE(queue.try_pop(out));
    EXPECT_EQ(42, out);
    EXPECT_EQ(0, queue.size());
}

TEST(MpmcQueueTest, ZeroCapacityHoldsOne)
{
    // A requested capacity of zero is raised to one, so the first push fits and the second is
    // refused.
    MpmcQueue<int> queue(0);
    EXPECT_EQ(1u, queue.capacity());
    EXPECT_TRUE(queue.try_push(1));
    EXPECT_FALSE(queue.try_push(2));
}

TEST(MpmcQueueTest, RefusedPushLeavesAMoveOnlyValueWithTheCaller)
{
    MpmcQueue<std::unique_ptr<int>> queue(1);
    ASSERT_TRUE(queue.try_push(std::make_unique<int>(1)));
    auto mine = std::make_unique<int>(2);
    // The move is only a cast; the queue may take the value only once it has a slot for it.
    // Otherwise a refused push would empty the caller's pointer and lose the object.
    EXPECT_FALSE(queue.try_push(std::move(mine)));
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(2, *mine);
}

TEST(MpmcQueueTest, DestroyedSendRingReleasesSharedCommands)
{
    // Weak pointers watch the commands without keeping them alive. The second one watches a
    // command that stays in the ring until the ring is destroyed.
    std::weak_ptr<Command> held, popped;
    {
        MpmcQueue<std::shared_ptr<Command>> ring(100);
        auto command = std::make_shared<SendMeterData>();
        held = command;
        ASSERT_TRUE(ring.try_push(command));
        ASSERT_TRUE(ring.try_push(command));
        command.reset();
        auto other = std::make_shared<SendMeterData>();
        popped = other;
        ASSERT_TRUE(ring.try_push(std::move(other)));
        std::shared_ptr<Command> out;
        ASSERT_TRUE(ring.try_pop(out)); // one of the two references to the first command
        out.reset();
        // The ring still holds the second reference to this command, so it must survive the
        // release of the first.
        EXPECT_FALSE(held.expired());
    }
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(popped.expired());
}

TEST(MpmcQueueTest, BlockingPushFillsAnEmptyQueue)
{
    MpmcQueue<int*> ring(8);
    int frames[8];
    // Nothing pops during this loop, so all eight blocking pushes must find room at once. The
    // ninth attempt uses the non-blocking call because no consumer would ever free a slot.
    for (auto& frame : frames)
        ring.push(&frame);
    EXPECT_EQ(8, ring.size());
    EXPECT_FALSE(ring.try_push(nullptr));
    int* first = nullptr;
    ASSERT_TRUE(ring.try_pop(first));
    EXPECT_EQ(&frames[0], first);
}

TEST(QVRCommandQueueTest, FullQueueRefusesWithTraceAndKeepsTheOldest)
{
    int alive = 0;
    {
        qvr::QVRCommandQueue queue;
        for (int i = 0; i < 1024; ++i)
            ASSERT_TRUE(queue.addCommand(qvr::ReceivedCommand(new CountedCommand(alive, i))));
        qvr::ReceivedCommand extra(new CountedCommand(alive, 1024));
        // The queue holds 1024 by default, so command number 1025 is refused and stays owned by
        // the local variable.
        EXPECT_FALSE(queue.addCommand(std::move(extra)));
        qvr::ReceivedCommand out;
        ASSERT_TRUE(queue.try_pop(out));
        EXPECT_EQ(0, static_cast<CountedCommand*>(out.get())->tag());
        out.reset();
        EXPECT_EQ(1024, alive); // 1023 queued and the refused one, still ours
    }
    // The queue deletes what it still holds when it goes.
    EXPECT_EQ(0, alive);

    // With a capacity of one, the second command is refused, and that refusal must leave the trace
    // line searched for below.
    const auto trace = testing_support::traceOf(
        []
        {
            qvr::QVRCommandQueue queue(1);
            queue.addCommand(qvr::ReceivedCommand(new SystemLatencyCheck()));
            queue.addCommand(qvr::ReceivedCommand(new SystemLatencyCheck()));
        });
    EXPECT_NE(std::string::npos, trace.find("QVRCommandQueue::addCommand - failed to push")) << trace;
}

TEST(QVRCommandQueueTest, AcceptFlagRefusesOnlyMeterData)
{
    qvr::QVRCommandQueue queue;
    EXPECT_FALSE(queue.acceptMeterData_.load());
    qvr::ReceivedCommand meter(new UpdateMeterData());
    EXPECT_FALSE(queue.addCommand(std::move(meter)));
    EXPECT_TRUE(queue.addCommand(qvr::ReceivedCommand(new SystemLatencyCheck())));
    EXPECT_EQ(1, queue.size());

    queue.acceptMeterData_ = true;
    // Pushes the same object that was refused above, which also shows that the refusal left it
    // with the caller.
    EXPECT_TRUE(queue.addCommand(std::move(meter)));
    EXPECT_TRUE(queue.addCommand(qvr::ReceivedCommand(new SystemLatencyCheck())));
    // Two latency checks and one meter message; the refused attempt added nothing.
    EXPECT_EQ(3, queue.size());
    EXPECT_FALSE(queue.addCommand(nullptr));

    // Drained like an owner's timer does: pop, handle, release.
    qvr::ReceivedCommand command;
    int popped = 0;
    while (queue.try_pop(command))
        ++popped;
    EXPECT_EQ(3, popped);
    EXPECT_TRUE(queue.empty());
}
} // namespace
