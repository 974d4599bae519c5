/*
 * Feeds synthetic blocks to LevelMeterSource and checks the levels, peaks, clips and hold
 * deadlines that come out. makeSource copies the settings into the per-channel records and feed
 * hands one block to one channel; the getters then read the shown channels, while source->channels
 * gives the raw records. Time is the sample clock, which moves with the blocks of channel 0, so
 * the order and length of the fed blocks decide when a hold ends. The floor is -100 dB throughout.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "metering/DSPHelpers.h"
#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "metering/tests/SignalHelpers.h"

using namespace test_signals;
using CS = juce::AudioChannelSet;

namespace
{
// A source metering `channels` channels with one meter-type mask, as owners set it up.
std::unique_ptr<LevelMeterSource> makeSource(unsigned long long types, unsigned int channels = 2)
{
    auto source = std::make_unique<LevelMeterSource>();
    source->meterTypes = types;
    // Must follow the mask: setNumChannels copies the settings into the records, and a mask set
    // afterwards would not reach them by itself.
    source->setNumChannels(channels);
    return source;
}

// The defaults meter channel 0, the one that moves the sample clock, so a plain feed also advances
// time by the block's length.
void feed(LevelMeterSource& source, const std::vector<float>& block, int channel = 0,
          bool useClipThreshold = false, bool playing = true)
{
    source.process(block.data(), channel, static_cast<int>(block.size()), useClipThreshold, playing);
}

TEST(LevelMeterSource, ConstructionDefaults)
{
    LevelMeterSource source;
    EXPECT_EQ(source.getNumChannels(), 0u);
    EXPECT_EQ(source.sampleRate, 48000);
    EXPECT_EQ(source.blockSize, 1024);
    EXPECT_EQ(source.peakHoldSamples, 500u);
    EXPECT_EQ(source.clipHoldSamples, 500u);
    EXPECT_EQ(source.meterTypes, 0u);
    EXPECT_EQ(source.sampleClock.load(), 0u);
    EXPECT_EQ(source.getChannelFormat(), kFormat_Unknown);
    EXPECT_EQ(source.getNumPlugins(), 1);
    EXPECT_EQ(source.meterFrame.meterTypes, 0u);
    EXPECT_EQ(source.meterFrame.peakHoldSamples, 500u);
    EXPECT_EQ(source.meterFrame.clipHoldSamples, 500u);
    EXPECT_EQ(source.meterFrame.blockDurationUs, 0);
    EXPECT_EQ(source.meterFrame.numSamples, 0);
    // Runs over all records, not just the shown channels, because at this point no channel is
    // shown and the getters would report the floor anyway.
    for (int i = 0; i < LevelMeterSource::kMaxChannels; ++i)
    {
        for (const auto& values : source.meterFrame.groups)
        {
            EXPECT_EQ(values.levelDb[i], -100.0f);
            EXPECT_EQ(values.peakDb[i], -100.0f);
            EXPECT_EQ(values.clip[i], 0u);
        }
        EXPECT_EQ(source.channels[i].values(MeterTypes::kInstant).level.load(), -100.0f);
        EXPECT_EQ(source.channels[i].values(MeterTypes::kInstant).peak.load(), -100.0f);
        EXPECT_FALSE(source.channels[i].values(MeterTypes::kInstant).clip.load());
    }
}

// Owners may destroy a source while others still refer to it; those references must turn null
// instead of dangling.
TEST(LevelMeterSource, WeakReferenceClearsWithTheSource)
{
    auto source = std::make_unique<LevelMeterSource>();
    juce::WeakReference<LevelMeterSource> ref(source.get());
    EXPECT_EQ(ref.get(), source.get());
    source.reset();
    EXPECT_EQ(ref.get(), nullptr);
}

TEST(LevelMeterSource, GettersOutsideTheChannelRange)
{
    auto source = makeSource(MeterTypes::kInstant, 2);
    // Feeds two channels more than are shown. process goes by the record range and not by
    // getNumChannels, so records 2 and 3 fill as well; a sample of 1.5 is about +3.52 dB.
    for (int ch = 0; ch < 4; ++ch)
        feed(*source, constant(64, 1.5f), ch);
    // Records 2 and 3 were written, but only two channels are shown.
    EXPECT_GT(source->channels[3].values(MeterTypes::kInstant).level.load(), 3.0f);
    for (int ch : {-1, 2, 3, 64, 1000})
    {
        SCOPED_TRACE(ch);
        EXPECT_EQ(source->getLevel(ch, MeterTypes::kRMS), -100.0f);
        EXPECT_EQ(source->getPeak(ch, MeterTypes::kRMS), -100.0f);
        EXPECT_FALSE(source->getClip(ch, MeterTypes::kRMS));
        // Outside the shown channels the clear calls must do nothing: record 3 has to keep its
        // clip and peak, which is checked on the raw record after the loop.
        source->clearClip(ch);
        source->clearPeak(ch);
    }
    EXPECT_TRUE(source->channels[3].values(MeterTypes::kInstant).clip.load());
    EXPECT_GT(source->channels[3].values(MeterTypes::kInstant).peak.load(), 3.0f);

    // More than 64 channels: stored as given, channels from 64 up read as outside.
    source->setNumChannels(100);
    EXPECT_EQ(source->getNumChannels(), 100u);
    EXPECT_EQ(source->getLevel(64, 0), -100.0f);
    // Record 3 still holds the level from before, so raising the channel count shows existing
    // values and does not reset them. A type of 0 reads the metered type when the source has just
    // one.
    EXPECT_GT(source->getLevel(3, 0), 3.0f);
}

// Which record an input channel writes, with and without a channel map.
TEST(LevelMeterSource, ChannelSelection)
{
    using Map = std::vector<std::pair<int, CS::ChannelType>>;
    struct Case
    {
        const char* name;
        Map map;
        AudioChannelSetFormat format;
        int input;
        int expectedRecord; // -1: nothing written
    };
    // Without a map the input index is the record index, from 0 to 63. With a map the input's
    // channel type is looked up first, and its position in the format's channel set is the record:
    // LFE is the fourth channel of 5.1, so input 7 writes record 3. An input without a pair, or a
    // type the set does not contain, writes nothing.
    const Case cases[] = {
        {"empty map, channel 5", {}, kFormat_Unknown, 5, 5},
        {"empty map, channel 63", {}, kFormat_Unknown, 63, 63},
        {"empty map, channel 64", {}, kFormat_Unknown, 64, -1},
        {"empty map, channel -1", {}, kFormat_Unknown, -1, -1},
        {"map, input 1 right", {{0, CS::left}, {1, CS::right}, {2, CS::centre}}, kFormat_Stereo, 1, 1},
        {"map, type not in set", {{0, CS::left}, {1, CS::right}, {2, CS::centre}}, kFormat_Stereo, 2, -1},
        {"map, input absent", {{0, CS::left}}, kFormat_Stereo, 1, -1},
        {"map, JUCE position of LFE in 5.1", {{7, CS::LFE}}, kFormat_5_1, 7, 3},
        {"map, first pair wins", {{4, CS::rightSurround}, {4, CS::left}}, kFormat_5_1, 4, 5},
        {"map, ambisonic ACN 63", {{9, static_cast<CS::ChannelType>(99)}}, kFormat_Ambisonics7, 9, 63},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto source = makeSource(MeterTypes::kInstant, 64);
        source->channelMap = c.map;
        source->setChannelFormat(c.format);
        feed(*source, constant(32, 0.5f), c.input);
        // Checks every record, so a block written to a second, wrong record fails too. Exact
        // equality works because kInstant shows the block peak without ballistics.
        for (int r = 0; r < LevelMeterSource::kMaxChannels; ++r)
        {
            const float expected = r == c.expectedRecord ? DSPHelpers::gainToDecibels(0.5f) : -100.0f;
            ASSERT_EQ(source->channels[r].values(MeterTypes::kInstant).level.load(), expected)
                << "record " << r;
        }
    }
}

// The clock must run even if channel 0 is not shown anywhere, or the holds of the mapped channels
// would never end.
TEST(LevelMeterSource, ChannelZeroAdvancesTheClockEvenWhenUnmapped)
{
    auto source = makeSource(MeterTypes::kInstant);
    source->channelMap = {{1, CS::left}};
    source->setChannelFormat(kFormat_Stereo);
    feed(*source, silence(256), 0);
    feed(*source, silence(256), 1);
    feed(*source, silence(100), 0);
    // 256 + 100 from channel 0; the 256 samples of channel 1 cover the same stretch of time and
    // are not added.
    EXPECT_EQ(source->sampleClock.load(), 356u);
    EXPECT_EQ(source->lastNumSamples, 100);
    // A negative length must not move the clock backwards.
    source->process(nullptr, 0, -5, false, true);
    EXPECT_EQ(source->sampleClock.load(), 356u);
}

// Peak hold on the sample clock: 500 samples, 256-sample blocks, -6 dB then -20 dB.
TEST(LevelMeterSource, PeakHoldAcrossBlocks)
{
    auto source = makeSource(MeterTypes::kInstant, 1);
    const auto loud = constant(256, dbToGain(-6.0f));
    const auto quiet = constant(256, dbToGain(-20.0f));
    struct Step
    {
        uint64_t clock;
        float peak;
        uint64_t deadline;
    };
    // The clock advances before the hold is judged, so the first deadline is 256 + 500 = 756. At
    // 768 it has passed and the quiet peak takes over with 768 + 500 = 1268. At 1024 the hold is
    // still running, but an equal peak restarts it: 1024 + 500 = 1524.
    const Step steps[] = {{256, -6.0f, 756}, {512, -6.0f, 756}, {768, -20.0f, 1268}, {1024, -20.0f, 1524}};
    feed(*source, loud);
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        // The first step checks the loud block fed before the loop.
        if (i > 0)
            feed(*source, quiet);
        SCOPED_TRACE(steps[i].clock);
        EXPECT_EQ(source->sampleClock.load(), steps[i].clock);
        EXPECT_NEAR(source->getPeak(0, 0), steps[i].peak, 1e-4f);
        EXPECT_EQ(source->channels[0].values(MeterTypes::kInstant).peakHoldUntil.load(), steps[i].deadline);
    }
}

// A hold lasts while the clock is at or before its deadline: with 512-sample holds and
// 256-sample blocks, values set at clock 256 are still held at 768 and gone at 1024.
TEST(LevelMeterSource, HoldDeadlinesAreInclusive)
{
    auto source = makeSource(MeterTypes::kInstant, 1);
    // With 512 the deadline 256 + 512 = 768 falls exactly on the end of a block. The default of
    // 500 would never hit a multiple of 256 here and could not tell an inclusive from an exclusive
    // comparison.
    source->setPeakHoldSamples(512);
    source->setClipHoldSamples(512);
    feed(*source, constant(256, 1.5f));
    const auto quiet = constant(256, 0.1f);
    const struct
    {
        uint64_t clock;
        bool held;
    } steps[] = {{512, true}, {768, true}, {1024, false}};
    for (const auto& s : steps)
    {
        feed(*source, quiet);
        ASSERT_EQ(source->sampleClock.load(), s.clock);
        EXPECT_EQ(source->getClip(0, 0), s.held) << "clock " << s.clock;
        // The loud block peaks at about +3.52 dB and the quiet ones at -20 dB, so the sign tells
        // which of them is shown.
        EXPECT_EQ(source->getPeak(0, 0) > 0.0f, s.held) << "clock " << s.clock;
    }
}

// Peaks are compared in hundredths of a dB. -6.004 is slightly lower than the held -6.0 but counts
// as equal, so it replaces the value and restarts the hold at clock 256 + 128 = 384. Without this,
// tiny rounding differences in a steady signal would let the hold run out.
TEST(LevelMeterSource, PeakEqualInHundredthsRestartsTheHold)
{
    auto source = makeSource(MeterTypes::kInstant, 1);
    feed(*source, constant(256, dbToGain(-6.0f)));
    feed(*source, constant(128, dbToGain(-6.004f)));
    EXPECT_NEAR(source->getPeak(0, 0), -6.004f, 1e-4f);
    EXPECT_EQ(source->channels[0].values(MeterTypes::kInstant).peakHoldUntil.load(), 384u + 500u);
}

TEST(LevelMeterSource, ClipThresholdSwitch)
{
    struct Case
    {
        float sample;
        bool useClipThreshold;
        bool clips;
    };
    // With the threshold a magnitude of exactly 1.0 clips; without it the sample has to exceed
    // 1.0. The sign does not matter.
    const Case cases[] = {
        {1.0f, true, true},  {1.0f, false, false},   {1.0001f, true, true},   {1.0001f, false, true},
        {-1.0f, true, true}, {0.9999f, true, false}, {-1.0001f, false, true}, {0.5f, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sample << " threshold " << c.useClipThreshold);
        // A new source for each case, since a clip held from the case before would hide a missing
        // one.
        auto source = makeSource(MeterTypes::kInstant, 1);
        feed(*source, impulse(64, 10, c.sample), 0, c.useClipThreshold);
        EXPECT_EQ(source->getClip(0, 0), c.clips);
    }
}

TEST(LevelMeterSource, ClipHeldUntilItsDeadline)
{
    auto source = makeSource(MeterTypes::kInstant, 1);
    // The clipping sample is the last of its block, yet the deadline counts from the block's end
    // on the clock and not from the sample's position.
    feed(*source, impulse(256, 255, 1.5f)); // clock 256, deadline 756
    const auto quiet = constant(256, 0.1f);
    const struct
    {
        uint64_t clock;
        bool clip;
    } steps[] = {{512, true}, {768, false}, {1024, false}};
    for (const auto& s : steps)
    {
        feed(*source, quiet);
        EXPECT_EQ(source->sampleClock.load(), s.clock);
        EXPECT_EQ(source->getClip(0, 0), s.clip) << "at clock " << s.clock;
    }
}

TEST(LevelMeterSource, ClearClipActsAtOnce)
{
    auto source = makeSource(MeterTypes::kInstant, 2);
    feed(*source, constant(64, 1.5f), 0);
    feed(*source, constant(64, 1.5f), 1);
    // Clearing works per channel and needs no further block: channel 1 keeps its clip.
    source->clearClip(0);
    EXPECT_FALSE(source->getClip(0, 0));
    EXPECT_TRUE(source->getClip(1, 0));
    // Still inside the hold: a quiet block does not set it again, a clipping block does.
    feed(*source, constant(64, 0.1f), 0);
    EXPECT_FALSE(source->getClip(0, 0));
    feed(*source, constant(64, 1.5f), 0);
    EXPECT_TRUE(source->getClip(0, 0));
    source->clearAllClips();
    EXPECT_FALSE(source->getClip(0, 0));
    EXPECT_FALSE(source->getClip(1, 0));
}

TEST(LevelMeterSource, ClearPeakTakesTheNextBlock)
{
    auto source = makeSource(MeterTypes::kInstant, 2);
    feed(*source, constant(64, 1.0f), 0);
    feed(*source, constant(64, 1.0f), 1);
    source->clearPeak(0);
    EXPECT_EQ(source->getPeak(0, 0), -100.0f);
    EXPECT_EQ(source->getPeak(1, 0), 0.0f);
    // At clock 128 the old hold, set at 64 for 500 samples, would still protect 0 dB. The clear
    // ended it, so even a much lower peak is taken.
    feed(*source, constant(64, dbToGain(-50.0f)), 0);
    EXPECT_NEAR(source->getPeak(0, 0), -50.0f, 1e-4f);
    source->clearAllPeaks();
    EXPECT_EQ(source->getPeak(1, 0), -100.0f);
}

// What each meter type makes of one 1024-sample block arriving at a silent channel:
// a full-scale sine (peak 0 dB, RMS -3.01 dB), DC at -12 dB (peak = RMS) and one full-scale
// impulse (peak 0 dB, RMS -30.10 dB).
TEST(LevelMeterSource, MeterTypesFromSilence)
{
    constexpr float kElapsed = 1024.0f / 48000.0f;
    // Expected level after one block from the floor. The distance to the target shrinks to 1 %
    // within `inertia` seconds. For target 0 and inertia 0.1 the block lasts 0.0213 s, the
    // remaining share is 0.01^0.213 = 0.374, and the level is about -37.4 dB.
    auto step = [&](float target, float inertia)
    { return (-100.0f - target) * std::pow(0.01f, kElapsed / inertia) + target; };

    enum Signal
    {
        kSine,
        kDc,
        kImpulse
    };
    auto signal = [](Signal kind)
    {
        if (kind == kSine)
            return Sine(375.0, 48000.0).block(1024); // 128 samples per period: exact peaks
        if (kind == kDc)
            return constant(1024, dbToGain(-12.0f));
        return impulse(1024, 500, -1.0f);
    };
    const float sineRms = -3.0103f;
    // One sample of magnitude 1 in 1024 has a mean square of 1/1024, so the RMS is 1/32, or
    // -30.103 dB.
    const float impulseRms = -30.103f;

    struct Case
    {
        Signal signal;
        unsigned long long type;
        float level;
        float peak;
    };
    // The impulse separates the two kinds of input: kLinear and kK12 head for its sample peak of 0
    // dB, kRMS for -30.1 dB. For kRMS the peak column also holds the RMS value. The peak column
    // has no ballistics for these types: it jumps to its target in one block while the level is
    // still on its way.
    const Case cases[] = {
        {kSine, MeterTypes::kInstant, 0.0f, 0.0f},
        {kSine, MeterTypes::kSamplePeak, step(0.0f, 0.1f), 0.0f},
        {kSine, MeterTypes::kLinear, step(0.0f, 0.4f), 0.0f},
        {kSine, MeterTypes::kRMS, step(sineRms, 0.25f), sineRms},
        {kSine, MeterTypes::kK20, step(0.0f, 0.65f), 0.0f},
        {kSine, MeterTypes::kK14, step(0.0f, 0.65f), 0.0f},
        {kSine, MeterTypes::kK12, step(0.0f, 0.65f), 0.0f},
        {kDc, MeterTypes::kInstant, -12.0f, -12.0f},
        {kDc, MeterTypes::kSamplePeak, step(-12.0f, 0.1f), -12.0f},
        {kDc, MeterTypes::kRMS, step(-12.0f, 0.25f), -12.0f},
        {kDc, MeterTypes::kK20, step(-12.0f, 0.65f), -12.0f},
        {kImpulse, MeterTypes::kInstant, 0.0f, 0.0f},
        {kImpulse, MeterTypes::kLinear, step(0.0f, 0.4f), 0.0f},
        {kImpulse, MeterTypes::kRMS, step(impulseRms, 0.25f), impulseRms},
        {kImpulse, MeterTypes::kK12, step(0.0f, 0.65f), 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " type " << c.type);
        auto source = makeSource(c.type, 1);
        feed(*source, signal(c.signal));
        EXPECT_NEAR(source->getLevel(0, c.type), c.level, 1e-3f);
        EXPECT_NEAR(source->getPeak(0, c.type), c.peak, 1e-3f);
        // feed leaves the clip threshold off, so only samples above 1.0 would clip.
        EXPECT_FALSE(source->getClip(0, c.type)) << "full scale is not above full scale";
    }
}

TEST(LevelMeterSource, EmptyMaskMetersNothing)
{
    auto source = makeSource(0, 1);
    feed(*source, constant(256, 1.0f));
    EXPECT_EQ(source->getLevel(0, 0), -100.0f);
    EXPECT_EQ(source->getPeak(0, 0), -100.0f);
    // Time goes on without any type to meter, so holds stay right if a type is switched on later.
    EXPECT_EQ(source->sampleClock.load(), 256u);
}

// Two types metered together each step from their own level, not from the other's result.
TEST(LevelMeterSource, EachTypeStepsFromItsOwnLevel)
{
    // The two types move at different speeds: from -100 towards -10 dB in one block, kSamplePeak
    // reaches about -43.7 dB and kLinear about -80.4 dB. If they shared one level, the second
    // would start from the result of the first.
    auto source = makeSource(MeterTypes::kSamplePeak | MeterTypes::kLinear, 1);
    feed(*source, constant(1024, dbToGain(-10.0f)));
    constexpr float kElapsed = 1024.0f / 48000.0f;
    float samplePeak = -100.0f;
    // calculate takes the old level in its last argument and writes the new one back to it, so
    // each type needs its own variable.
    PTSamplePeakMeterBallistics().calculate(kElapsed, -10.0f, samplePeak);
    float linear = -100.0f;
    PTLinearMeterBallistics().calculate(kElapsed, -10.0f, linear);
    EXPECT_NEAR(source->getLevel(0, MeterTypes::kSamplePeak), samplePeak, 1e-4f);
    EXPECT_NEAR(source->getLevel(0, MeterTypes::kLinear), linear, 1e-4f);
}

TEST(LevelMeterSource, EmptyBlockKeepsLevelsAndRunsHoldOnSilence)
{
    auto source = makeSource(MeterTypes::kSamplePeak | MeterTypes::kRMS, 2);
    source->peakHoldSamples = 0;
    // peakHoldSamples was written straight to the field, and this second call carries it into the
    // records.
    source->setNumChannels(2);
    Sine sine(1000.0, 48000.0);
    for (int b = 0; b < 20; ++b)
    {
        feed(*source, silence(1024), 0);
        feed(*source, sine.block(1024), 1);
    }
    const float level = source->getLevel(1, 0);
    ASSERT_GT(level, -10.0f);
    // After 20 blocks the clock and channel 1's deadline both stand at 20480. The deadline is
    // inclusive, so the clock has to pass it, here to 20736, before the peak can drop.
    feed(*source, silence(256), 0); // the clock moves past the (zero-length) hold
    // An empty block carries no signal to step the level with, so the level stays. For the hold it
    // counts as silence, and the expired peak falls to the floor.
    source->process(nullptr, 1, 0, false, true);
    EXPECT_EQ(source->getLevel(1, 0), level);
    EXPECT_EQ(source->getPeak(1, 0), -100.0f);
    // lastNumSamples follows the latest process call, here the empty one on channel 1 and not the
    // 256 samples of channel 0.
    EXPECT_EQ(source->lastNumSamples, 0);
}

// The PPM gives a new reading every 1024 samples. Between readings level, peak and clip have to
// wait, or they would show values from different stretches of signal.
TEST(LevelMeterSource, PpmRenewsOnEveryFourthBlockOf256)
{
    auto source = makeSource(MeterTypes::kPPM1 | MeterTypes::kPPM3, 1);
    Sine sine(1000.0, 48000.0);
    float previous = source->getLevel(0, 0);
    for (int b = 1; b <= 16; ++b)
    {
        // The threshold is on because a full-scale sine reaches 1.0 but does not exceed it.
        feed(*source, sine.block(256), 0, true);
        const float level = source->getLevel(0, 0);
        if (b % 4 == 0)
        {
            EXPECT_NE(level, previous) << "block " << b;
            // The deadline starts at the renewing block: for block 4 it is 1024 + 500 = 1524.
            EXPECT_EQ(source->channels[0].values(MeterTypes::kPPM1).peakHoldUntil.load(),
                      static_cast<uint64_t>(b * 256 + 500));
            EXPECT_TRUE(source->getClip(0, 0));
        }
        else
        {
            EXPECT_EQ(level, previous) << "block " << b;
            // Tested only before the first renewal, since later blocks may still show the clip
            // held from it.
            if (b < 4)
            {
                EXPECT_FALSE(source->getClip(0, 0)) << "clip waits for the renewing block";
            }
        }
        previous = level;
    }
}

// VU and PPM hold the larger of level and block peak while playing, the block peak alone
// while stopped. A steady full-scale sine reads about 0 dB with peaks of 0 dB; with DC at
// -6 dB the averaging VU reads above the block peak (gain 1.9635 against a mean of 1.0).
TEST(LevelMeterSource, PlayingChoosesTheHeldValue)
{
    struct Case
    {
        unsigned long long type;
        bool playing;
        bool expectLevel;
    };
    const Case cases[] = {{MeterTypes::kVU1, true, true},
                          {MeterTypes::kVU2, false, false},
                          {MeterTypes::kPPM2, true, true},
                          {MeterTypes::kPPM5, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " playing " << c.playing);
        auto source = makeSource(c.type, 1);
        // Without a hold the peak follows each block, so it shows what was chosen for the last
        // one.
        source->peakHoldSamples = 0;
        source->setNumChannels(1);
        const auto dc = constant(1024, dbToGain(-6.0f));
        for (int b = 0; b < 400; ++b)
            feed(*source, dc, 0, false, c.playing);
        const float level = source->getLevel(0, 0);
        // Level and block peak must differ clearly, or the next check would pass whichever of the
        // two was held.
        ASSERT_GT(level, -6.0f + 0.1f);
        EXPECT_NEAR(source->getPeak(0, 0), c.expectLevel ? level : -6.0f, 1e-3f);
    }
}

TEST(LevelMeterSource, DorroughLevelAndPeak)
{
    auto source = makeSource(MeterTypes::kDorrough, 1);
    Sine sine(1000.0, 48000.0, dbToGain(-6.0f));
    // 300 blocks are 6.4 s at 48 kHz, enough for both the filter and the gliding peak to settle.
    for (int b = 0; b < 300; ++b)
        feed(*source, sine.block(1024));
    EXPECT_NEAR(source->getLevel(0, 0), -6.0f, 0.05f);
    // The peak indicator glides up to the sine's peak and stops there.
    EXPECT_NEAR(source->getPeak(0, 0), -6.0f, 0.01f);

    // Into silence: the peak falls slowly, the level resets once the filter is quiet.
    const auto zeros = silence(1024);
    feed(*source, zeros);
    const float afterOne = source->getPeak(0, 0);
    EXPECT_LT(afterOne, -6.0f);
    EXPECT_GT(afterOne, -20.0f);
    for (int b = 0; b < 2000; ++b)
        feed(*source, zeros);
    // The level is compared exactly because it is set to the floor, while the peak only approaches
    // the floor and needs a tolerance.
    EXPECT_EQ(source->getLevel(0, 0), -100.0f);
    EXPECT_NEAR(source->getPeak(0, 0), -100.0f, 0.01f);
}

// Unlike the other types tested here, kDorrough does not let its peak jump to the block's value:
// after one block it lies between the floor and the target.
TEST(LevelMeterSource, DorroughPeakAttackIsGradual)
{
    auto source = makeSource(MeterTypes::kDorrough, 1);
    const auto loud = constant(1024, dbToGain(-3.0f));
    feed(*source, loud);
    const float first = source->getPeak(0, 0);
    EXPECT_GT(first, -100.0f);
    EXPECT_LT(first, -3.0f);
    // Another 40 blocks, about 0.85 s, are enough to finish the attack.
    for (int b = 0; b < 40; ++b)
        feed(*source, loud);
    EXPECT_NEAR(source->getPeak(0, 0), -3.0f, 1e-3f);
    // A clear restarts the attack from the floor.
    source->clearPeak(0);
    feed(*source, loud);
    EXPECT_LT(source->getPeak(0, 0), -3.0f);
    EXPECT_GT(source->getPeak(0, 0), -100.0f);
}

TEST(LevelMeterSource, SetNumChannelsCopiesSettingsAndOrsTheMask)
{
    auto source = makeSource(MeterTypes::kRMS, 2);
    source->sampleRate = 96000;
    source->peakHoldSamples = 1000;
    source->clipHoldSamples = 2000;
    // The new mask is added to the kRMS bit already in the records, while rate and hold times
    // replace the old values.
    source->meterTypes = MeterTypes::kVU1;
    source->setNumChannels(2);
    // All records get the settings, including those beyond the two shown channels, so channels
    // shown later are ready as well.
    for (const auto& state : source->channels)
    {
        EXPECT_EQ(state.sampleRate, 96000);
        EXPECT_EQ(state.peakHoldSamples, 1000u);
        EXPECT_EQ(state.clipHoldSamples, 2000u);
        EXPECT_EQ(state.meterTypes, MeterTypes::kRMS | MeterTypes::kVU1);
        // The filter constants depend on the sample rate, so setNumChannels has to pass the new
        // rate on to each filter: 12 / 96000 = 0.000125 for the VU.
        EXPECT_FLOAT_EQ(state.dorroughFilter.coefficient, 6.0f / 96000.0f);
        EXPECT_FLOAT_EQ(state.vuFilter.coefficient, 12.0f / 96000.0f);
        EXPECT_FLOAT_EQ(state.ppmFilter.attackCoefficient, 455.0f / 96000.0f);
        EXPECT_FLOAT_EQ(state.ppmFilter.decayFactor, 1.0f - 5.4f / 96000.0f);
    }
}

// The filter constants divide by the rate, so 0 would make them infinite and a negative rate would
// flip their sign. The records therefore keep 48000, although the source's own field holds the bad
// value.
TEST(LevelMeterSource, NonPositiveSampleRateKeepsThePreviousRate)
{
    for (int bad : {0, -44100})
    {
        auto source = makeSource(MeterTypes::kAll, 1);
        source->sampleRate = bad;
        source->setNumChannels(1);
        EXPECT_EQ(source->channels[0].sampleRate, 48000);
        EXPECT_FLOAT_EQ(source->channels[0].vuFilter.coefficient, 12.0f / 48000.0f);
        Sine sine(1000.0, 48000.0);
        for (int b = 0; b < 5; ++b)
            feed(*source, sine.block(1024));
        // Infinite or NaN constants would show up in the level within a few blocks.
        EXPECT_TRUE(std::isfinite(source->getLevel(0, 0)));
        EXPECT_GT(source->getLevel(0, 0), -100.0f);
    }
}

TEST(LevelMeterSource, SettersReachAllRecords)
{
    auto source = makeSource(MeterTypes::kAll, 2);
    source->setPeakHoldSamples(4800);
    source->setClipHoldSamples(9600);
    // Replaces the mask, where setNumChannels adds to it; this is the way to switch a type off
    // again.
    source->setBallisticsType(MeterTypes::kK14);
    EXPECT_EQ(source->peakHoldSamples, 4800u);
    EXPECT_EQ(source->clipHoldSamples, 9600u);
    EXPECT_EQ(source->meterTypes, MeterTypes::kK14);
    for (const auto& state : source->channels)
    {
        EXPECT_EQ(state.peakHoldSamples, 4800u);
        EXPECT_EQ(state.clipHoldSamples, 9600u);
        EXPECT_EQ(state.meterTypes, MeterTypes::kK14); // replaced, not ORed
    }
    feed(*source, constant(256, 0.5f));
    // The setters work without another setNumChannels call: the next block already uses the new
    // hold, 256 + 4800 = 5056.
    EXPECT_EQ(source->channels[0].values(MeterTypes::kK14).peakHoldUntil.load(), 256u + 4800u);
}

// A host may pass on a block of just a few samples. Five samples must leave the settled level
// exactly as it was, not merely close to it.
TEST(LevelMeterSource, ShortHostBlocksDoNotFlickerToSilence)
{
    auto source = makeSource(MeterTypes::kVU1 | MeterTypes::kDorrough, 1);
    Sine sine(1000.0, 48000.0);
    for (int b = 0; b < 100; ++b)
        feed(*source, sine.block(1024));
    const float settled = source->getLevel(0, 0);
    feed(*source, sine.block(5));
    EXPECT_EQ(source->getLevel(0, 0), settled);
}

TEST(LevelMeterSource, SetChannelFormatStoresFormatAndSet)
{
    LevelMeterSource source;
    source.setChannelFormat(kFormat_7_1_SDDS);
    EXPECT_EQ(source.getChannelFormat(), kFormat_7_1_SDDS);
    source.channelMap = {{0, CS::rightCentre}};
    source.setNumChannels(8);
    source.meterTypes = MeterTypes::kInstant;
    // The first call ran while the mask was still 0. Without this second one the records would
    // meter nothing.
    source.setNumChannels(8);
    feed(source, constant(16, 0.5f));
    // The block came in on input 0 but is read from channel 7: the map and the format decide the
    // record, not the input number.
    EXPECT_NEAR(source.getLevel(7, 0), -6.0206f, 1e-3f); // rightCentre is the last JUCE channel
}
} // namespace

// A source whose input went (its device stopped) is put at the floor at once: no level, peak,
// clip or hold is left, and the next block meters as on a fresh source (the ballistics do not
// go on from the last level).
TEST(LevelMeterSource, ResetToFloorLeavesNothingOfTheLastBlocks)
{
    const auto scaled = [](std::vector<float> block, float gain)
    {
        for (auto& sample : block)
            sample *= gain;
        return block;
    };
    const auto loud = scaled(Sine(375.0, 48000.0).block(1024), 1.5f); // above full scale: clips
    const auto quiet = scaled(Sine(375.0, 48000.0).block(1024), dbToGain(-30.0f));
    // The types cover several kinds of state to be cleared: plain ballistics on peak and RMS, and
    // the Dorrough, VU and PPM filters, which keep values of their own between blocks.
    for (const auto type : {MeterTypes::kSamplePeak, MeterTypes::kRMS, MeterTypes::kDorrough,
                            MeterTypes::kK20, MeterTypes::kVU1, MeterTypes::kPPM1})
    {
        SCOPED_TRACE(testing::Message() << "type " << type);
        auto source = makeSource(type, 2);
        for (int block = 0; block < 20; ++block)
        {
            feed(*source, loud, 0);
            feed(*source, loud, 1);
        }
        // Makes sure there is something to reset; a source still near the floor would pass the
        // following checks for free.
        ASSERT_GT(source->getLevel(0, type), -20.0f);
        source->resetToFloor();
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ(source->getLevel(channel, type), -100.0f);
            EXPECT_EQ(source->getPeak(channel, type), -100.0f);
            EXPECT_FALSE(source->getClip(channel, type));
        }
        // The getters alone would not reveal leftover filter state. Feeding a new source the same
        // quiet blocks does: anything that survived the reset shifts the next level away from the
        // fresh one.
        auto fresh = makeSource(type, 2);
        for (auto* s : {source.get(), fresh.get()})
        {
            feed(*s, quiet, 0);
            feed(*s, quiet, 1);
        }
        EXPECT_FLOAT_EQ(source->getLevel(0, type), fresh->getLevel(0, type));
        EXPECT_FLOAT_EQ(source->getPeak(0, type), fresh->getPeak(0, type));
        EXPECT_FALSE(source->getClip(0, type));
    }
}
