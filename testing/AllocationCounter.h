#pragma once

namespace testing_support
{
// Counts the operator new calls (plain, array and aligned) made on the calling thread between
// start and stop. A test binary that calls these gets the counting operator new of
// testing/AllocationCounter.cpp in place of the library's.
void startCountingAllocations();
int stopCountingAllocations();
} // namespace testing_support
