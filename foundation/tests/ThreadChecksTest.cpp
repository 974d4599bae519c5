#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "foundation/ThreadChecks.h"
#include "testing/ForkedChild.h"

namespace
{
void messageThreadOnly()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
}

bool checksAreOn()
{
#if TESSEL_THREAD_CHECKS
    return true;
#else
    return false;
#endif
}

// The message thread, a thread holding its lock and a process with no message manager pass;
// another thread aborts where checks are on.
TEST(ThreadChecksTest, OnlyTheMessageThreadOrItsLockHolderPasses)
{
    const auto withoutManager = testing_support::runInChild([] { messageThreadOnly(); });
    EXPECT_TRUE(withoutManager.passed) << withoutManager.outcome;

    const auto onTheMessageThread = testing_support::runInChild(
        []
        {
            juce::ScopedJuceInitialiser_GUI gui;
            messageThreadOnly();
            // The lock is granted by the running message loop.
            std::atomic<bool> done{false};
            std::thread holder(
                [&]
                {
                    const juce::MessageManagerLock lock;
                    messageThreadOnly();
                    done = true;
                });
            while (!done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            holder.join();
        });
    EXPECT_TRUE(onTheMessageThread.passed) << onTheMessageThread.outcome;

    const auto offTheMessageThread = testing_support::runInChild(
        []
        {
            juce::ScopedJuceInitialiser_GUI gui;
            std::thread([] { messageThreadOnly(); }).join();
        });
    EXPECT_EQ(checksAreOn() ? "signal 6" : "exit 0", offTheMessageThread.outcome);
}
} // namespace
