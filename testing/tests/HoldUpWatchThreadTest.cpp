// The hold-up watch counts what the machine takes from the process: threads ready but kept
// off a CPU.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "testing/HoldUpWatch.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::HoldUpWatch;
using Clock = HoldUpWatch::Clock;

#if defined(__linux__)
// Three busy threads on one CPU: each is ready all the time and runs at most a third of it, so
// each waits at least two thirds (more when the machine is busy too), and runs less than that.
TEST(HoldUpWatchThreadTest, CountsThreadsKeptOffTheCpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;

    HoldUpWatch watch;
    std::atomic<bool> spinning{true};
    std::atomic<int> ready{0};
    std::vector<std::thread> spinners;
    const auto from = Clock::now();
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back(
            [&]
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                ++ready;
                while (spinning.load(std::memory_order_relaxed))
                {
                }
            });
    std::this_thread::sleep_for(600ms);
    spinning = false;
    for (auto& spinner : spinners)
        spinner.join();
    const auto to = Clock::now();
    std::this_thread::sleep_for(20ms); // a sample after the span
    // A spinner's waits before the watch first saw it (at most one rescan) are not counted.

    ASSERT_EQ(ready.load(), 3);
    EXPECT_GE(watch.longestRunQueueWait(from, to), 300ms);
    EXPECT_GE(watch.heldUp(from, to), watch.longestRunQueueWait(from, to));
}
#endif
} // namespace
