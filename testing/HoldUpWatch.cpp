/*
 * Measures how long the machine kept this process from running, so that timing checks can subtract
 * it. The constructor starts one thread for each CPU the process may use, which notes its own late
 * wake-ups in holdUps_, and one more that samples the waits of the process's threads into waits_.
 * The queries then cut both records down to a span of time the caller gives. mutex_ guards the two
 * records and the set of the watch's own threads, so queries may run while the threads still
 * record. Outside Linux no thread starts, and the queries find empty records.
 */
#include "testing/HoldUpWatch.h"

#include <algorithm>
#include <cstdio>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace testing_support
{
namespace
{
constexpr auto kPeriod = std::chrono::milliseconds(2);
// New threads are looked for this often; their earlier waits are in their first sample.
constexpr auto kRescan = std::chrono::milliseconds(50);

// "<name> (<id>)" of a thread of this process, or the id alone once it has ended.
std::string threadName(int tid)
{
    // The name stays empty where comm cannot be opened, which is how an ended thread, or id 0,
    // comes out as a bare number.
    std::string name;
#if defined(__linux__)
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    char text[32] = {};
    if (FILE* comm = std::fopen(path, "r"))
    {
        if (std::fgets(text, sizeof text, comm) != nullptr)
            name = text;
        std::fclose(comm);
    }
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
#endif
    return name.empty() ? std::to_string(tid) : name + " (" + std::to_string(tid) + ")";
}

#if defined(__linux__)
// Real-time where the process may (root in the test network): then a late wake-up means the
// CPU itself was taken away, not that other threads were ahead in its queue.
void preferRealTime()
{
    // The result is not checked: without the permission the thread keeps its ordinary scheduling
    // and the watch still works, only less sharply.
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}
#endif
} // namespace

HoldUpWatch::HoldUpWatch()
{
#if defined(__linux__)
    // The threads start in the constructor's body, when all members they use are already
    // initialised. If the affinity cannot be read there are no watchdogs, only the sampler.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &cpus))
                threads_.emplace_back([this, cpu] { watchCpu(cpu); });
    threads_.emplace_back([this] { sampleWaits(); });
#endif
}

HoldUpWatch::~HoldUpWatch()
{
    // Each loop looks at the flag once a pass, so the joins wait for the sleeps to end. They must
    // come before the members go, since the threads write to them.
    running_ = false;
    for (auto& thread : threads_)
        thread.join();
}

void HoldUpWatch::watchCpu([[maybe_unused]] int cpu)
{
#if defined(__linux__)
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    // A watchdog that could run on other CPUs would say nothing about this one, so without the pin
    // it gives up.
    if (pthread_setaffinity_np(pthread_self(), sizeof only, &only) != 0)
        return;
    preferRealTime();
    noteOwnThread();
    while (running_)
    {
        const auto due = Clock::now() + kPeriod;
        std::this_thread::sleep_until(due);
        const auto woke = Clock::now();
        // Due at 102 ms and awake at 109 ms is 7 ms late and recorded as 102 to 109; awake at 106
        // ms is within the threshold and dropped. The interval begins at the due time, so the part
        // of a hold-up that passed during the sleep is not counted.
        if (woke - due > kHoldUpThreshold)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holdUps_.push_back({due, woke});
        }
    }
#endif
}

void HoldUpWatch::sampleWaits()
{
#if defined(__linux__)
    preferRealTime();
    noteOwnThread();
    std::map<int, int> files; // tid -> its open schedstat
    auto lastScan = Clock::time_point{};
    while (running_)
    {
        const auto now = Clock::now();
        if (now - lastScan >= kRescan)
        {
            lastScan = now;
            if (DIR* tasks = opendir("/proc/self/task"))
            {
                while (const dirent* entry = readdir(tasks))
                {
                    const int tid = atoi(entry->d_name);
                    // "." and ".." give 0 here. A thread already in files keeps its open
                    // descriptor.
                    if (tid <= 0 || files.count(tid) != 0 || isOwnThread(tid))
                        continue;
                    char path[64];
                    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
                    const int fd = open(path, O_RDONLY | O_CLOEXEC);
                    if (fd >= 0)
                        files[tid] = fd;
                }
                closedir(tasks);
            }
        }
        for (auto it = files.begin(); it != files.end();)
        {
            // "<time on the CPU> <time waiting for it> <slices>", in nanoseconds.
            char text[128];
            // Reading at offset 0 fetches fresh figures through the same descriptor. One byte is
            // kept back for the terminator, which is written only once size is known to be
            // positive.
            const ssize_t size = pread(it->second, text, sizeof text - 1, 0);
            long long ranNs = 0;
            long long waitedNs = 0;
            // A thread that has ended, or one of the watch's own that had not said so when found.
            if (size <= 0 || (text[size] = '\0', std::sscanf(text, "%lld %lld", &ranNs, &waitedNs) != 2) ||
                isOwnThread(it->first))
            {
                close(it->second);
                std::lock_guard<std::mutex> lock(mutex_);
                // Only the watch's own samples are erased: an ended thread's stay, as a later
                // query may cover the time it ran. The mutex is held here and is not recursive,
                // hence the Locked variant.
                if (isOwnThreadLocked(it->first))
                    waits_.erase(it->first);
                it = files.erase(it);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // All samples of a pass carry the time it began, so each thread's list stays
                // sorted by time, which the binary searches in longestRunQueueWait need.
                waits_[it->first].push_back({now, waitedNs});
            }
            ++it;
        }
        std::this_thread::sleep_until(now + kPeriod);
    }
    for (const auto& file : files)
        close(file.second);
#endif
}

void HoldUpWatch::noteOwnThread()
{
#if defined(__linux__)
    std::lock_guard<std::mutex> lock(mutex_);
    ownThreads_.insert(static_cast<int>(gettid()));
#endif
}

bool HoldUpWatch::isOwnThread(int tid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return isOwnThreadLocked(tid);
}

bool HoldUpWatch::isOwnThreadLocked(int tid) const
{
    return ownThreads_.count(tid) != 0;
}

HoldUpWatch::Clock::duration HoldUpWatch::longestCpuHoldUp(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::duration longest{0};
    // Hold-ups are cut to the span: one from 90 to 110 ms counts 10 ms in a span from 100 to 200.
    // One outside the span gives a negative length and loses to the starting 0.
    for (const auto& holdUp : holdUps_)
        longest = std::max(longest, std::min(to, holdUp.to) - std::max(from, holdUp.from));
    return longest;
}

HoldUpWatch::Clock::duration HoldUpWatch::longestRunQueueWait(Clock::time_point from, Clock::time_point to,
                                                              std::string* thread) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t longest = 0;
    int longestTid = 0;
    for (const auto& entry : waits_)
    {
        const auto& samples = entry.second;
        if (samples.size() < 2)
            continue;
        // The samples around the span: a sampler held up itself widens it, never narrows it.
        auto after =
            std::lower_bound(samples.begin(), samples.end(), to,
                             [](const WaitSample& sample, Clock::time_point t) { return sample.at < t; });
        if (after == samples.end())
            --after;
        auto before =
            std::upper_bound(samples.begin(), samples.end(), from,
                             [](Clock::time_point t, const WaitSample& sample) { return t < sample.at; });
        if (before != samples.begin())
            --before;
        // waitedNs is a running total, so the wait is a difference. With totals of 0, 0, 3 and 3
        // ms sampled at 0, 2, 4 and 6 ms, the span from 3 to 5 takes the samples at 2 and 6 and
        // yields 3 ms.
        if (after->waitedNs - before->waitedNs > longest)
        {
            longest = after->waitedNs - before->waitedNs;
            longestTid = entry.first;
        }
    }
    // If no thread waited, the id is still 0 and the caller gets "0" as the name.
    if (thread != nullptr)
        *thread = threadName(longestTid);
    return std::chrono::nanoseconds(longest);
}

HoldUpWatch::Clock::duration HoldUpWatch::heldUp(Clock::time_point from, Clock::time_point to) const
{
    return longestCpuHoldUp(from, to) + longestRunQueueWait(from, to);
}
} // namespace testing_support
