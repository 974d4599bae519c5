/*
 * Replaces the global new and delete operators with versions on malloc and free that count
 * allocations, then meters many blocks inside a CountingScope and expects a count of zero.
 * Whatever allocates by design, such as preparing the source and building the test signal, has to
 * happen before the scope opens.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "metering/tests/SignalHelpers.h"

// Counts every allocation of this test binary while a counting scope is open on the
// calling thread.
namespace
{
// Per thread, so allocations made by other threads meanwhile are not counted; the counter itself
// is shared and therefore atomic.
thread_local bool tCounting = false;
std::atomic<int> gAllocations{0};

void* countedAlloc(std::size_t size)
{
    if (tCounting)
        gAllocations.fetch_add(1);
    // malloc(0) may return null, which would wrongly end in bad_alloc, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::size_t alignment)
{
    if (tCounting)
        gAllocations.fetch_add(1);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become 128. A size of 0 stays 0 and is replaced by one alignment unit.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded))
        return p;
    throw std::bad_alloc();
}

// Scopes must not be nested: opening a second one restarts the count, and closing it stops
// counting for the outer one too.
class CountingScope
{
public:
    CountingScope()
    {
        gAllocations = 0;
        tCounting = true;
    }
    ~CountingScope() { tCounting = false; }
    int count() const { return gAllocations.load(); }
};
} // namespace

void* operator new(std::size_t size)
{
    return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return countedAlloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAlloc(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAlloc(size, static_cast<std::size_t>(alignment));
}
// free releases memory from both malloc and aligned_alloc, so every delete form can ignore its
// size and alignment arguments.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace
{
// Guards the next test: a count of zero proves something only if the replaced operators are really
// in use.
TEST(LevelMeterSourceAllocation, CountingSeesAllocations)
{
    CountingScope scope;
    auto* p = new int(3);
    delete p;
    EXPECT_EQ(scope.count(), 1);
}

// After preparation, metering allocates nothing: every type, mapped and unmapped
// channels, odd block sizes and a channel format with a map.
TEST(LevelMeterSourceAllocation, ProcessAllocatesNothing)
{
    LevelMeterSource source;
    source.meterTypes = MeterTypes::kAll;
    source.setChannelFormat(kFormat_7_1_4);
    source.channelMap = {{0, juce::AudioChannelSet::left},
                         {1, juce::AudioChannelSet::right},
                         {2, juce::AudioChannelSet::topRearRight}};
    source.setNumChannels(12);
    test_signals::Sine sine(1000.0, 48000.0);
    const auto block = sine.block(1024);

    CountingScope scope;
    // The length stays within 1 to 1024, the size of the buffer: b = 10 gives 971, b = 11 wraps to
    // 44. Channel 3 has no pair in the map.
    for (int b = 0; b < 50; ++b)
        for (int ch = 0; ch < 4; ++ch)
            source.process(block.data(), ch, 1 + (b * 97) % 1024, ch == 1, b % 2 == 0);
    source.channelMap.clear();
    // With the map empty, -1, 64 and 65 lie outside the records and take the rejecting path.
    for (int ch = -1; ch < 66; ++ch)
        source.process(block.data(), ch, 512, true, true);
    source.process(nullptr, 0, 0, false, false);
    EXPECT_EQ(scope.count(), 0);
}
} // namespace
