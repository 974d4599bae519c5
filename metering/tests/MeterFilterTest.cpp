/*
 * Pins down the numbers behind the dB conversion and three level filters: VU and Dorrough, which
 * average through two cascaded stages, and PPM, which follows an envelope. A filter gets its
 * sample rate first, then consecutive blocks, and the checks look at both the level and the state
 * left in its public fields. That state carries over between blocks, so the order of calls
 * matters. The averaging filters return a level from processBlock, while PPM returns whether it
 * renewed and writes the level through its last argument. The block's own level in dB is passed in
 * too, with -100 standing for digital silence.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "metering/DSPHelpers.h"
#include "metering/DorroughMeterFilter.h"
#include "metering/PPMMeterFilter.h"
#include "metering/VUMeterFilter.h"
#include "metering/tests/SignalHelpers.h"

using namespace test_signals;

namespace
{
// Has to equal the amount the filters add to each stage per block, because the short-block test
// compares the stages with exact equality.
constexpr float kAntiDenormal = 1.1920929e-07f;

// The sample rate must be set before the first block: a default-built VU filter has a coefficient
// of 0, so its stages would not move.
template <typename Filter> Filter preparedFilter(float fs = 48000.0f)
{
    Filter filter;
    filter.setSampleRate(fs);
    return filter;
}

// Feeds a full-scale 1 kHz sine in 1024-sample blocks; returns the first block (1-based)
// whose level passes -1 dB and the level after `blocks` blocks.
template <typename Filter> std::pair<int, float> settle(Filter& filter, int blocks)
{
    // The sine restarts at phase zero on each call, but the filter is taken by reference and keeps
    // its state, so a caller can go on with the settled filter.
    Sine sine(1000.0, 48000.0);
    int firstAboveMinus1 = 0;
    float level = -100.0f;
    for (int b = 1; b <= blocks; ++b)
    {
        const auto x = sine.block(1024);
        level = filter.processBlock(x.data(), 1024, DSPHelpers::gainToDecibels(1.0f));
        // Only the first crossing is recorded; 0 means the level never passed -1 dB.
        if (firstAboveMinus1 == 0 && level > -1.0f)
            firstAboveMinus1 = b;
    }
    return {firstAboveMinus1, level};
}

TEST(DSPHelpers, GainToDecibelsFloor)
{
    EXPECT_FLOAT_EQ(DSPHelpers::gainToDecibels(1.0f), 0.0f);
    EXPECT_NEAR(DSPHelpers::gainToDecibels(0.5f), -6.0206f, 1e-4f);
    // Zero, negative and NaN gains have no usable logarithm and must give the floor. So must 1e-7,
    // which would be -140 dB by plain arithmetic.
    EXPECT_EQ(DSPHelpers::gainToDecibels(0.0f), -100.0f);
    EXPECT_EQ(DSPHelpers::gainToDecibels(-1.0f), -100.0f);
    EXPECT_EQ(DSPHelpers::gainToDecibels(1e-7f), -100.0f);
    EXPECT_EQ(DSPHelpers::gainToDecibels(std::numeric_limits<float>::quiet_NaN()), -100.0f);
}

TEST(TwoStageLevelFilter, CoefficientsFollowTheSampleRate)
{
    struct Case
    {
        float fs, dorrough, vu;
    };
    // The coefficient is a constant divided by the rate, so doubling the rate halves the step per
    // sample and the ballistics stay the same in real time. VU at 48 kHz gives 12 / 48000 =
    // 0.00025, twice the Dorrough value.
    const Case cases[] = {{48000.0f, 6.0f / 48000.0f, 12.0f / 48000.0f},
                          {96000.0f, 6.0f / 96000.0f, 12.0f / 96000.0f},
                          {44100.0f, 6.0f / 44100.0f, 12.0f / 44100.0f}};
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(preparedFilter<DorroughMeterFilter>(c.fs).coefficient, c.dorrough);
        EXPECT_FLOAT_EQ(preparedFilter<VUMeterFilter>(c.fs).coefficient, c.vu);
    }
    EXPECT_EQ(VUMeterFilter().coefficient, 0.0f);
    EXPECT_FLOAT_EQ(VUMeterFilter().gain, 1.9635f);
}

TEST(TwoStageLevelFilter, NonPositiveSampleRateIsIgnored)
{
    // NaN is listed because every ordered comparison with it is false, so a guard written as "rate
    // <= 0" would let it through. The coefficients of the earlier valid rate must survive.
    for (float bad : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        auto vu = preparedFilter<VUMeterFilter>();
        vu.setSampleRate(bad);
        EXPECT_FLOAT_EQ(vu.coefficient, 12.0f / 48000.0f);
        auto ppm = preparedFilter<PPMMeterFilter>();
        ppm.setSampleRate(bad);
        EXPECT_FLOAT_EQ(ppm.attackCoefficient, 455.0f / 48000.0f);
        EXPECT_FLOAT_EQ(ppm.decayFactor, 1.0f - 5.4f / 48000.0f);
    }
}

// At rest both stages equal the mean of |x| less a quarter of stage 2, which is mean / 1.25. A
// full-scale sine has a mean of 0.6366, giving 0.5093, and the VU gain of 1.9635 lifts that to
// 1.0, or 0 dB.
TEST(TwoStageLevelFilter, FullScaleSineSettlesAtZeroDb)
{
    auto vu = preparedFilter<VUMeterFilter>();
    const auto vuResult = settle(vu, 300);
    EXPECT_NEAR(vuResult.second, 0.0f, 0.02f);
    EXPECT_NEAR(vuResult.first, 12, 1);

    auto dorrough = preparedFilter<DorroughMeterFilter>();
    const auto dorroughResult = settle(dorrough, 300);
    EXPECT_NEAR(dorroughResult.second, 0.0f, 0.02f);
    // Half the VU coefficient takes twice as long: 24 blocks of 1024 samples are about 0.51 s,
    // against 0.26 s for VU's 12.
    EXPECT_NEAR(dorroughResult.first, 24, 1);
}

// The stage-1 update runs per step in closed form; it must follow the plain per-sample
// recurrence s1 += (|x| - 0.25*s2 - s1) * c within float rounding, over a long run of
// signal, level changes and silence.
TEST(TwoStageLevelFilter, StepMatchesThePerSampleRecurrence)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f, 8000.0f})
    {
        SCOPED_TRACE(fs);
        auto filter = preparedFilter<VUMeterFilter>(fs);
        const float c = filter.coefficient;
        float s1 = 0.0f;
        float s2 = 0.0f;
        Sine loud(997.0, fs, 0.9f);
        Sine quiet(60.0, fs, 0.01f);
        for (int b = 0; b < 400; ++b)
        {
            // Switches between the signals every 50 blocks. Each sine advances only when asked for
            // a block, so it resumes at the phase where it stopped.
            const auto x = (b / 50) % 2 == 0 ? loud.block(512) : quiet.block(512);
            float m = 0.0f;
            for (int step = 0; step < 512 / 8; ++step)
            {
                // The feedback from stage 2 is held for all eight samples, since stage 2 moves
                // once per step. Its update is scaled by 8 * c to make up for that.
                const float f = 0.25f * s2;
                for (int i = 0; i < 8; ++i)
                    s1 = s1 + (std::abs(x[static_cast<size_t>(step * 8 + i)]) - f - s1) * c;
                s2 = s2 + (s1 - s2) * 8 * c;
                // The block's level comes from the highest stage 2 value of any step, not from the
                // last one.
                m = std::max(m, s2);
            }
            // Added once per block and after the maximum is taken, so it shows up only from the
            // next block on.
            s1 += kAntiDenormal;
            s2 += kAntiDenormal;
            const float expected = DSPHelpers::gainToDecibels(m * filter.gain);
            ASSERT_NEAR(filter.processBlock(x.data(), 512, 0.0f), expected, 1e-3f) << "block " << b;
            // Comparing the stage itself catches drift that the coarser dB tolerance could hide.
            ASSERT_NEAR(filter.stage1, s1, 1e-5f * std::max(1.0f, s1));
        }
    }
}

TEST(TwoStageLevelFilter, DigitalSilenceResetsTheStages)
{
    auto vu = preparedFilter<VUMeterFilter>();
    settle(vu, 50);
    const auto zeros = silence(1024);
    int blocks = 0;
    float level = 0.0f;
    while (level > -100.0f && blocks < 10000)
    {
        // The loop's cap of 10000 blocks turns a filter that never reaches the floor into a failed
        // check instead of a hang.
        level = vu.processBlock(zeros.data(), 1024, -100.0f);
        ++blocks;
    }
    EXPECT_EQ(level, -100.0f);
    // Exactly zero, not merely tiny: a reset has to clear the anti-denormal offset as well.
    EXPECT_EQ(vu.stage1, 0.0f);
    EXPECT_EQ(vu.stage2, 0.0f);
    // The stages decay for a while before the filtered level itself drops below -99 dB.
    EXPECT_GT(blocks, 1);
}

TEST(TwoStageLevelFilter, ShortBlocksKeepTheCurrentLevel)
{
    auto vu = preparedFilter<VUMeterFilter>();
    const float settled = settle(vu, 50).second;
    const float stage1 = vu.stage1;
    const float stage2 = vu.stage2;
    // Seven samples are one short of a step, so the 0.5 input must not reach the stages; only the
    // per-block offset is added.
    const auto shortBlock = constant(7, 0.5f);
    EXPECT_EQ(vu.processBlock(shortBlock.data(), 7, DSPHelpers::gainToDecibels(0.5f)), settled);
    EXPECT_EQ(vu.stage1, stage1 + kAntiDenormal);
    EXPECT_EQ(vu.stage2, stage2 + kAntiDenormal);
    // An empty block may come with a null pointer, and even a silent level beside it leaves the
    // settled reading alone.
    EXPECT_EQ(vu.processBlock(nullptr, 0, -100.0f), settled);
}

// Unlike a short block on a settled filter, this one finds the level already at the floor, so the
// stages end at exact zero without the offset.
TEST(TwoStageLevelFilter, ShortSilentBlockAfterSilenceResets)
{
    auto dorrough = preparedFilter<DorroughMeterFilter>();
    const auto zeros = silence(5);
    EXPECT_EQ(dorrough.processBlock(zeros.data(), 5, -100.0f), -100.0f);
    EXPECT_EQ(dorrough.stage1, 0.0f);
    EXPECT_EQ(dorrough.stage2, 0.0f);
}

TEST(TwoStageLevelFilter, TrailingSamplesAreNotRead)
{
    // 15 samples: one step of eight; an impulse in the last seven changes nothing.
    auto a = preparedFilter<VUMeterFilter>();
    auto b = preparedFilter<VUMeterFilter>();
    const auto quiet = constant(15, 0.25f);
    auto loud = quiet;
    loud[12] = 1.0f;
    EXPECT_EQ(a.processBlock(quiet.data(), 15, 0.0f), b.processBlock(loud.data(), 15, 0.0f));
    EXPECT_EQ(a.stage1, b.stage1);
}

TEST(TwoStageLevelFilter, RecoversFromNonFiniteSamples)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        auto vu = preparedFilter<VUMeterFilter>();
        auto x = constant(64, 0.5f);
        // Index 3 lies in the first step of eight, so the bad sample is certain to enter the
        // recurrence. Without recovery it would stay in the stages for good, as each new value
        // builds on the last.
        x[3] = bad;
        vu.processBlock(x.data(), 64, 0.0f);
        EXPECT_TRUE(std::isfinite(vu.stage1));
        EXPECT_TRUE(std::isfinite(vu.stage2));
        const auto sine = settle(vu, 300);
        EXPECT_NEAR(sine.second, 0.0f, 0.02f);
    }
}

TEST(PPMMeterFilter, CoefficientsFollowTheSampleRate)
{
    const auto at48 = preparedFilter<PPMMeterFilter>(48000.0f);
    const auto at96 = preparedFilter<PPMMeterFilter>(96000.0f);
    EXPECT_FLOAT_EQ(at48.attackCoefficient, 455.0f / 48000.0f);
    EXPECT_FLOAT_EQ(at96.attackCoefficient, at48.attackCoefficient / 2.0f);
    EXPECT_FLOAT_EQ(at96.decayFactor, 1.0f - 5.4f / 96000.0f);
    EXPECT_FLOAT_EQ(PPMMeterFilter().gain, 1.0288f);
    EXPECT_EQ(PPMMeterFilter().decayFactor, 0.0f);
}

// The counter must exceed 1023. Blocks of 256 reach 1024 on the fourth, while a single block of
// 1023 falls short and the next one renews. With 1000, the second block reaches 2000 and the count
// restarts at 0; carrying the excess of 976 would have renewed on block 3 instead of 4.
TEST(PPMMeterFilter, RenewsAfterMoreThan1023Samples)
{
    struct Case
    {
        int blockSize;
        int blocks;
        std::vector<int> renewing; // 1-based block numbers that yield a level
    };
    const Case cases[] = {
        {256, 12, {4, 8, 12}}, {1000, 6, {2, 4, 6}}, // the excess is dropped, not carried
        {1024, 3, {1, 2, 3}},  {1023, 4, {2, 4}},    {2048, 2, {1, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blockSize);
        auto ppm = preparedFilter<PPMMeterFilter>();
        Sine sine(1000.0, 48000.0, 0.5f);
        std::vector<int> renewing;
        for (int b = 1; b <= c.blocks; ++b)
        {
            const auto x = sine.block(c.blockSize);
            // A value no meter would give, to show that the output argument stays untouched when
            // the call returns false.
            float level = 123.0f;
            if (ppm.processBlock(x.data(), c.blockSize, -6.0f, level))
            {
                renewing.push_back(b);
                EXPECT_LT(level, 0.0f);
            }
            else
            {
                EXPECT_EQ(level, 123.0f);
            }
        }
        EXPECT_EQ(renewing, c.renewing);
    }
}

TEST(PPMMeterFilter, EnvelopeRunsOnNonRenewingBlocks)
{
    auto ppm = preparedFilter<PPMMeterFilter>();
    const auto x = constant(256, 1.0f);
    float level = 0.0f;
    EXPECT_FALSE(ppm.processBlock(x.data(), 256, 0.0f, level));
    EXPECT_GT(ppm.envelope, 0.5f);
    EXPECT_EQ(ppm.sampleCounter, 256);
}

TEST(PPMMeterFilter, LevelCoversOnlyTheRenewingBlock)
{
    // A burst in a non-renewing block decays before the update; the update reports the
    // highest envelope within its own block, which is below the burst's peak.
    auto ppm = preparedFilter<PPMMeterFilter>();
    const auto burst = constant(256, 1.0f);
    const auto zeros = silence(256);
    float level = 0.0f;
    ppm.processBlock(burst.data(), 256, 0.0f, level);
    const float envelopeAfterBurst = ppm.envelope;
    // These two bring the count to 768, so the next silent block reaches 1024 and renews.
    for (int b = 0; b < 2; ++b)
        ppm.processBlock(zeros.data(), 256, -100.0f, level);
    ASSERT_TRUE(ppm.processBlock(zeros.data(), 256, -100.0f, level));
    EXPECT_LT(level, DSPHelpers::gainToDecibels(envelopeAfterBurst * ppm.gain));
    EXPECT_GT(level, -100.0f);
}

TEST(PPMMeterFilter, SteadyDcReadsItsLevel)
{
    auto ppm = preparedFilter<PPMMeterFilter>();
    const auto x = constant(1024, 0.5f);
    float level = -100.0f;
    // Each block of 1024 renews by itself, so the level read afterwards belongs to the last one.
    // The expected value is 0.5 * 1.0288 = 0.5144, about -5.77 dB.
    for (int b = 0; b < 50; ++b)
        ppm.processBlock(x.data(), 1024, DSPHelpers::gainToDecibels(0.5f), level);
    // The envelope settles just under the DC value; the gain lifts it a little above.
    EXPECT_NEAR(level, DSPHelpers::gainToDecibels(0.5f * 1.0288f), 0.1f);
}

TEST(PPMMeterFilter, SilenceResetsTheEnvelope)
{
    auto ppm = preparedFilter<PPMMeterFilter>();
    const auto loud = constant(1024, 1.0f);
    const auto zeros = silence(1024);
    float level = 0.0f;
    ppm.processBlock(loud.data(), 1024, 0.0f, level);
    int updates = 0;
    while (level > -100.0f && updates < 10000)
    {
        // The assertion also keeps the loop honest: without a renewal the level would stay stale.
        ASSERT_TRUE(ppm.processBlock(zeros.data(), 1024, -100.0f, level));
        ++updates;
    }
    EXPECT_EQ(level, -100.0f);
    EXPECT_EQ(ppm.envelope, 0.0f);
    EXPECT_GT(updates, 1);
}
} // namespace
