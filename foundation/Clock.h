#pragma once

#include <cstdint>

// The clocks of the system, read the same way everywhere.
namespace qvr
{
// Milliseconds since 1970 on the wall clock: the time a latency probe carries to its peer,
// which answers with it unchanged.
uint64_t wallClockMilliseconds();

// The steady clock, for local deadlines and intervals (never compared across processes).
int64_t steadyMilliseconds();
int64_t steadyNanoseconds();
} // namespace qvr
