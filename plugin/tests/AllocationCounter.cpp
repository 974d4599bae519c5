// Replaces the global operator new of the test binaries with one that can count the
// allocations of one thread, to show that the audio path allocates nothing.
#include "plugin/tests/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounting = false;
thread_local int tAllocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace plugin_test
{
void startCountingAllocations()
{
    tAllocations = 0;
    tCounting = true;
}

int stopCountingAllocations()
{
    tCounting = false;
    return tAllocations;
}
} // namespace plugin_test
