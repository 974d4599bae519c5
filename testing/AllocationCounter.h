#pragma once

#include <cstddef>

namespace testing_support
{
// Counts the operator new calls (plain, array and aligned) made on the calling thread between
// start and stop. A test binary that calls these gets the counting operator new of
// testing/AllocationCounter.cpp in place of the library's.
void startCountingAllocations();
int stopCountingAllocations();
// The largest single allocation of the last count, in bytes: what a reader held at once.
std::size_t largestCountedAllocation();
} // namespace testing_support
