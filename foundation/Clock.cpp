/*
 * Reads the wall clock through gettimeofday and the steady clock through std::chrono, each
 * returned as a single integer count.
 */
#include "foundation/Clock.h"

#include <chrono>

#include <sys/time.h>

namespace qvr
{
uint64_t wallClockMilliseconds()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Microseconds are cut down, not rounded: 5 s and 1999 us give 5001.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t steadyNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace qvr
