// Replaces the global operator new of the test binaries that count allocations with one that
// can count the allocations of one thread: to show that the audio path and the receive path
// allocate nothing.
#include "testing/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Each thread has its own switch and tallies, so allocations on other threads never enter a count
// and no locking is needed.
thread_local bool tCounting = false;
thread_local int tAllocations = 0;
thread_local std::size_t tLargest = 0;

void count(std::size_t size)
{
    if (!tCounting)
        return;
    ++tAllocations;
    tLargest = size > tLargest ? size : tLargest;
}

void* allocate(std::size_t size)
{
    // Counted before the memory is requested, so an allocation that then fails is included too.
    count(size);
    // malloc(0) may return null, which would read as failure here, so an empty request takes one
    // byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::size_t alignment)
{
    count(size);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
    // 163 / 64 * 64 = 128. The tally keeps the requested 100.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* memory = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded))
        return memory;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept
{
    // Memory from aligned_alloc goes back through free like malloc's, so the aligned forms need no
    // release of their own.
    std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

namespace testing_support
{
void startCountingAllocations()
{
    // The tallies are cleared first, so a second start discards the earlier count.
    tAllocations = 0;
    tLargest = 0;
    tCounting = true;
}

int stopCountingAllocations()
{
    // Only the switch changes; the tallies stay readable until this thread's next start.
    tCounting = false;
    return tAllocations;
}

std::size_t largestCountedAllocation()
{
    return tLargest;
}
} // namespace testing_support
