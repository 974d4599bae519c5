#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "metering/tests/SignalHelpers.h"

namespace
{
// A metering thread runs blocks while this thread reads and clears, as display timers do.
// The values readers see must always be whole dB values on the engine's scale.
TEST(LevelMeterSourceThread, ReadersAndClearsRunBesideProcess)
{
    LevelMeterSource source;
    source.meterTypes = MeterTypes::kAll;
    source.setNumChannels(4);
    test_signals::Sine sine(1000.0, 48000.0, 1.2f);
    const auto block = sine.block(256);

    std::atomic<bool> stop{false};
    std::thread meteringThread(
        [&]
        {
            while (!stop.load())
                for (int ch = 0; ch < 4; ++ch)
                    source.process(block.data(), ch, 256, true, true);
        });

    // Read until the metering thread has run a good number of blocks (or a generous timeout).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int reads = 0;
    for (int i = 0; source.sampleClock.load() < 256u * 2000u && std::chrono::steady_clock::now() < deadline;
         ++i)
    {
        for (int ch = 0; ch < 4; ++ch)
        {
            const float level = source.getLevel(ch, MeterTypes::kVU1);
            const float peak = source.getPeak(ch, MeterTypes::kVU1);
            ASSERT_GE(level, -100.0f);
            ASSERT_LE(level, 20.0f);
            ASSERT_GE(peak, -100.0f);
            ASSERT_LE(peak, 20.0f);
            source.getClip(ch, 0);
            ++reads;
        }
        if (i % 100 == 0)
        {
            source.clearAllClips();
            source.clearPeak(i % 4);
        }
    }
    stop = true;
    meteringThread.join();
    EXPECT_GT(reads, 0);
    EXPECT_GE(source.sampleClock.load(), 256u * 2000u);
}
} // namespace
