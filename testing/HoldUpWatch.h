#pragma once

// How long the machine held this process up: for timing checks that must fail on a stall of
// the code under test, not on one of the machine. A loaded machine (and a virtual one whose
// CPUs its host takes away for ~100 ms at a time) keeps threads off the CPU for longer than
// such a check allows; this watch measures exactly that, so a check can allow for it.
//
// Two measures, both taken while the watch lives (Linux; elsewhere both stay 0):
// - CPU hold-ups: one watchdog per CPU the process may use, pinned to it (real-time priority
//   where allowed), wakes every 2 ms; a wake-up late by more than kHoldUpThreshold is a time
//   that CPU ran nothing of this process.
// - run-queue waits: every 2 ms the scheduler's count of each thread's time spent ready but
//   not running (/proc/self/task/<tid>/schedstat).
// A stall of the code itself (a lock held, a blocking call, a busy loop on one thread) shows
// in neither.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support
{
class HoldUpWatch
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kHoldUpThreshold{5};

    HoldUpWatch();
    ~HoldUpWatch();
    HoldUpWatch(const HoldUpWatch&) = delete;
    HoldUpWatch& operator=(const HoldUpWatch&) = delete;

    // Between from and to: the longest hold-up of one CPU plus the longest run-queue wait of
    // one thread. The two may overlap (a thread queued on a CPU that was taken away counts in
    // both), so this errs towards allowing for the machine only where it did hold up the process.
    Clock::duration heldUp(Clock::time_point from, Clock::time_point to) const;
    // The longest hold-up of one CPU and the longest run-queue wait of one thread (for messages).
    Clock::duration longestCpuHoldUp(Clock::time_point from, Clock::time_point to) const;
    // thread, when given, gets that thread's name and id.
    Clock::duration longestRunQueueWait(Clock::time_point from, Clock::time_point to,
                                        std::string* thread = nullptr) const;

private:
    struct Interval
    {
        Clock::time_point from;
        Clock::time_point to;
    };
    struct WaitSample
    {
        Clock::time_point at;
        int64_t waitedNs;
    };

    void watchCpu(int cpu);
    void sampleWaits();
    // The watch's own threads are not counted among the process's run-queue waits.
    void noteOwnThread();
    bool isOwnThread(int tid) const;
    bool isOwnThreadLocked(int tid) const; // under mutex_

    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<Interval> holdUps_;
    std::map<int, std::vector<WaitSample>> waits_;
    std::set<int> ownThreads_;
};
} // namespace testing_support
