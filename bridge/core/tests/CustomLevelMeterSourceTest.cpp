/*
 * Sends values into a level source with setLevels and reads level, peak and clip back for each
 * channel and meter type. A call also moves the source's sample clock, from which the hold
 * deadlines are counted. The tests therefore use either a hold too long to run out, or one of a
 * sample or less followed by a wait for the stored deadline. After such a wait another value is
 * sent before reading. The value -100 stands for the floor: what a fresh, reset or out-of-range
 * channel answers.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bridge/core/CustomLevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "testing/TestSupport.h"

// Received values: what each meter type stores, the clip rule, the peak hold in hundredths
// of a dB on the wall-clock sample clock, and values no plug-in should send.

namespace
{
constexpr uint64_t kLongHold = 518400000; // three hours: never runs out within a test
// Ordered comparisons with NaN are false, so limits tested by comparison alone can let it through;
// the table below sends it as level and as peak.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CustomLevelMeterSourceTest : public ::testing::Test
{
protected:
    CustomLevelMeterSourceTest() { useHolds(kLongHold, kLongHold); }

    // Also sets two channels, so each test starts from that width. A new hold time matters for
    // values sent afterwards; the tests send a new one before they read a deadline.
    void useHolds(uint64_t peak, uint64_t clip)
    {
        source.setPeakHoldSamples(peak);
        source.setClipHoldSamples(clip);
        source.setNumChannels(2);
    }

    // Waits, without a fixed sleep, until the wall clock has passed a deadline.
    void waitPast(uint64_t deadline) const
    {
        // The clock has to be strictly past the deadline, not just at it. A failed assertion
        // leaves only this helper, and the calling test goes on to its own checks.
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return source.wallClockSamples() > static_cast<int64_t>(deadline); }));
    }

    CustomLevelMeterSource source;
};
} // namespace

// Sends one value to a fresh source for each row, so no held peak or clip from an earlier row can
// hide a wrong result.
TEST_F(CustomLevelMeterSourceTest, eachMeterTypeStoresItsValuesFromAFreshChannel)
{
    struct Case
    {
        const char* what;
        unsigned long long type;
        float level, peak;
        float expectLevel, expectPeak;
        bool expectClip;
    };
    // Instant, sample peak, linear and RMS take the peak from the level: sample peak with -3 and 5
    // stores -3 twice. The other types keep the peak sent with them. The clip follows the level
    // alone, so PPM 2 with level -3 and a huge peak does not clip. Values are limited to -100 up
    // to 100, NaN becomes -100, and a type that is not exactly one known bit stores nothing.
    const Case cases[] = {
        {"instant: the level is the peak", MeterTypes::kInstant, 0.5f, -50.0f, 0.5f, 0.5f, true},
        {"sample peak", MeterTypes::kSamplePeak, -3.0f, 5.0f, -3.0f, -3.0f, false},
        {"linear", MeterTypes::kLinear, -12.0f, -1.0f, -12.0f, -12.0f, false},
        {"RMS", MeterTypes::kRMS, -20.0f, 0.0f, -20.0f, -20.0f, false},
        {"just above full scale clips", MeterTypes::kSamplePeak, 0.00002f, 0.0f, 0.00002f, 0.00002f, true},
        {"full scale does not clip", MeterTypes::kSamplePeak, 0.00001f, 0.0f, 0.00001f, 0.00001f, false},
        {"Dorrough: own peak", MeterTypes::kDorrough, -10.0f, -2.0f, -10.0f, -2.0f, false},
        {"VU 1 clips on its level", MeterTypes::kVU1, 1.0f, -2.0f, 1.0f, -2.0f, true},
        {"VU 2", MeterTypes::kVU2, -7.0f, -4.0f, -7.0f, -4.0f, false},
        {"PPM 1", MeterTypes::kPPM1, -9.0f, -8.0f, -9.0f, -8.0f, false},
        {"PPM 5", MeterTypes::kPPM5, -9.0f, -8.0f, -9.0f, -8.0f, false},
        {"K-20: own peak", MeterTypes::kK20, -20.0f, 0.0f, -20.0f, 0.0f, false},
        {"K-14 clips on its level", MeterTypes::kK14, 3.0f, 3.0f, 3.0f, 3.0f, true},
        {"K-12", MeterTypes::kK12, -12.0f, -1.0f, -12.0f, -1.0f, false},
        {"two bits at once: ignored", 0x3, -1.0f, -1.0f, -100.0f, -100.0f, false},
        {"no type: ignored", 0, -1.0f, -1.0f, -100.0f, -100.0f, false},
        {"a bit beyond the mask: ignored", 0x8000, -1.0f, -1.0f, -100.0f, -100.0f, false},
        {"group value of the K-meters: ignored", MeterTypes::kKMeterGroup, -1.0f, -1.0f, -100.0f, -100.0f,
         false},
        {"NaN level reads as the floor", MeterTypes::kSamplePeak, kNaN, kNaN, -100.0f, -100.0f, false},
        {"huge level is clamped", MeterTypes::kSamplePeak, 1e30f, 0.0f, 100.0f, 100.0f, true},
        {"infinite level is clamped", MeterTypes::kDorrough, kInf, kNaN, 100.0f, -100.0f, true},
        {"minus infinity", MeterTypes::kSamplePeak, -kInf, 0.0f, -100.0f, -100.0f, false},
        {"huge negative peak", MeterTypes::kVU1, -1e30f, -1e30f, -100.0f, -100.0f, false},
        {"huge peak", MeterTypes::kPPM2, -3.0f, 3e38f, -3.0f, 100.0f, false},
        {"K-meter with NaN", MeterTypes::kK20, kNaN, 0.0f, -100.0f, 0.0f, false},
        {"K-meter huge", MeterTypes::kK12, 1e30f, 0.0f, 100.0f, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CustomLevelMeterSource fresh;
        fresh.setNumChannels(2);
        fresh.setLevels(0.01f, 1, c.level, c.peak, c.type);
        EXPECT_FLOAT_EQ(fresh.getLevel(1, c.type), c.expectLevel);
        EXPECT_FLOAT_EQ(fresh.getPeak(1, c.type), c.expectPeak);
        EXPECT_EQ(fresh.getClip(1, c.type), c.expectClip);
        // Reads the stored value directly, because a getter that turns NaN into the floor would
        // hide one left in the record.
        EXPECT_FALSE(std::isnan(fresh.channels[1].values(c.type).level.load()));
        EXPECT_FALSE(std::isnan(fresh.channels[1].values(c.type).peak.load()));
        // Channel 0 is untouched, whatever the type.
        EXPECT_FLOAT_EQ(fresh.getLevel(0, 1), -100.0f);
    }
}

// The clock has to move even when the value itself is dropped, so hold times go on running
// whatever arrives.
TEST_F(CustomLevelMeterSourceTest, everyCallMovesTheSampleClockToTheWallClock)
{
    const int64_t before = source.wallClockSamples();
    // Three channels outside 0 to 63, and then channel 0, which is sent with the invalid type 0x3
    // instead. All four values are dropped, each for its channel or its type.
    for (int channel : {-1, 64, 1000, 0})
    {
        // Set back to 0 each time, so a call that leaves the clock alone cannot pass on the value
        // of the one before.
        source.sampleClock.store(0);
        source.setLevels(0.0f, channel, -6.0f, -6.0f, channel == 0 ? 0x3 : MeterTypes::kSamplePeak);
        const auto clock = static_cast<int64_t>(source.sampleClock.load());
        EXPECT_GE(clock, before);
        EXPECT_LE(clock, source.wallClockSamples());
    }
    // About now in samples of 48 kHz since the epoch.
    EXPECT_NEAR(static_cast<double>(before) / 48000.0,
                static_cast<double>(juce::Time::currentTimeMillis()) / 1000.0, 5.0);
    // The dropped 0x3 contains the bit of kInstant, so storing it under its lowest bit would show
    // up here.
    for (int channel = 0; channel < LevelMeterSource::kMaxChannels; ++channel)
        EXPECT_FLOAT_EQ(source.channels[channel].values(MeterTypes::kInstant).level.load(), -100.0f);
}

TEST_F(CustomLevelMeterSourceTest, aClipIsHeldUntilItsDeadlineHasPassed)
{
    source.setLevels(0.01f, 0, 0.5f, 0.5f, MeterTypes::kSamplePeak);
    ASSERT_TRUE(source.getClip(0, 2));
    const auto now = source.sampleClock.load();
    // The deadline counts from the clock of the very call that clipped: with a clock of 1000 it
    // would be 518401000.
    EXPECT_EQ(source.channels[0].values(MeterTypes::kSamplePeak).clipHoldUntil.load(), now + kLongHold);

    source.setLevels(0.01f, 0, -3.0f, -3.0f, MeterTypes::kSamplePeak);
    EXPECT_TRUE(source.getClip(0, 2)) << "cleared before its deadline";

    // A hold of one sample runs out within a millisecond.
    useHolds(kLongHold, 1);
    // Clips again under the short hold, which replaces the three-hour deadline of the first clip.
    // Without this value the wait below would run for the old one.
    source.setLevels(0.01f, 0, 0.5f, 0.5f, MeterTypes::kSamplePeak);
    const auto deadline = source.channels[0].values(MeterTypes::kSamplePeak).clipHoldUntil.load();
    waitPast(deadline);
    // The wait alone is not what is checked; this value below full scale arrives after the
    // deadline and has to clear the flag.
    source.setLevels(0.01f, 0, -3.0f, -3.0f, MeterTypes::kSamplePeak);
    EXPECT_FALSE(source.getClip(0, 2));
    // Another type's clip is its own: it leaves the sample-peak flag alone.
    source.setLevels(0.01f, 0, 6.0f, 6.0f, MeterTypes::kK14);
    EXPECT_FALSE(source.getClip(0, 2));
    EXPECT_TRUE(source.getClip(0, MeterTypes::kK14));
}

TEST_F(CustomLevelMeterSourceTest, aHeldPeakStaysUntilItRunsOutThenTakesTheNextCandidate)
{
    // Held at -1, the peak is not replaced by the lower candidate -2 that follows, while the level
    // moves to -10 at once.
    source.setLevels(0.01f, 0, -1.0f, -1.0f, MeterTypes::kDorrough);
    source.setLevels(0.01f, 0, -10.0f, -2.0f, MeterTypes::kDorrough);
    EXPECT_FLOAT_EQ(source.getPeak(0, 16), -1.0f);
    EXPECT_FLOAT_EQ(source.getLevel(0, 16), -10.0f);
    // A higher candidate replaces it at once.
    source.setLevels(0.01f, 0, -10.0f, -0.5f, MeterTypes::kDorrough);
    EXPECT_FLOAT_EQ(source.getPeak(0, 16), -0.5f);

    useHolds(1, kLongHold);
    // The peak of -0.5 still has its three-hour deadline. Clearing it lets the lower -1 in, now
    // with a hold of one sample.
    source.clearAllPeaks();
    source.setLevels(0.01f, 0, -1.0f, -1.0f, MeterTypes::kDorrough);
    const auto deadline = source.channels[0].values(MeterTypes::kDorrough).peakHoldUntil.load();
    waitPast(deadline);
    source.setLevels(0.01f, 0, -10.0f, -2.0f, MeterTypes::kDorrough);
    EXPECT_FLOAT_EQ(source.getPeak(0, 16), -2.0f);
    // The peak that takes over starts a hold of its own, so its deadline must be later than the
    // one that ran out.
    EXPECT_GT(source.channels[0].values(MeterTypes::kDorrough).peakHoldUntil.load(), deadline);
}

// Peak and candidate are rounded to whole hundredths before they are compared, and a tie goes to
// the candidate. Thus -6.004 and -6.0 are both -600 and the newer one wins, while -6.006 becomes
// -601 and loses against a held -6.0.
TEST_F(CustomLevelMeterSourceTest, peaksAreComparedInHundredthsOfADecibel)
{
    struct Case
    {
        float held, candidate, expect;
        bool restarted;
    };
    const Case cases[] = {
        {-6.004f, -6.0f, -6.0f, true},   // both -600: the candidate replaces and restarts the hold
        {-6.0f, -6.004f, -6.004f, true}, // equal in hundredths, the other way round
        {-6.0f, -6.006f, -6.0f, false},  // -601 is lower: held
        {-6.006f, -6.0f, -6.0f, true},   // higher
        {0.006f, 0.0f, 0.006f, false},   // +0.6 hundredths round to 1
        {-0.004f, 0.0f, 0.0f, true},     // -0.4 rounds to 0
        {-100.0f, -100.0f, -100.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.held << " then " << c.candidate);
        CustomLevelMeterSource fresh;
        fresh.setPeakHoldSamples(kLongHold);
        fresh.setNumChannels(1);
        // Plants the held peak and its deadline directly, since sending it through setLevels would
        // already apply the rule under test.
        fresh.channels[0].values(MeterTypes::kInstant).peak.store(c.held);
        fresh.channels[0]
            .values(MeterTypes::kInstant)
            .peakHoldUntil.store(static_cast<uint64_t>(fresh.wallClockSamples()) + kLongHold);
        const auto oldDeadline = fresh.channels[0].values(MeterTypes::kInstant).peakHoldUntil.load();
        fresh.setLevels(0.01f, 0, c.candidate, c.candidate, MeterTypes::kInstant);
        EXPECT_FLOAT_EQ(fresh.getPeak(0, 1), c.expect);
        // A restarted hold may end on the same sample as the old one when both fall into one clock
        // tick, so the new deadline is only required not to be earlier. A peak that was kept must
        // not have its deadline changed at all.
        if (c.restarted)
            EXPECT_GE(fresh.channels[0].values(MeterTypes::kInstant).peakHoldUntil.load(), oldDeadline);
        else
            EXPECT_EQ(fresh.channels[0].values(MeterTypes::kInstant).peakHoldUntil.load(), oldDeadline);
    }
}

// With no hold a higher value needs no waiting. The lower one is sent only after the clock has
// passed the deadline, since within the same tick the peak may still count as held.
TEST_F(CustomLevelMeterSourceTest, withoutHoldAHigherValueAlwaysReplacesThePeak)
{
    useHolds(0, 0);
    source.setLevels(0.01f, 1, -20.0f, -20.0f, MeterTypes::kRMS);
    source.setLevels(0.01f, 1, -10.0f, -10.0f, MeterTypes::kRMS);
    EXPECT_FLOAT_EQ(source.getPeak(1, 8), -10.0f);
    // Once the clock has moved on, a lower value replaces it too.
    const auto deadline = source.channels[1].values(MeterTypes::kRMS).peakHoldUntil.load();
    waitPast(deadline);
    source.setLevels(0.01f, 1, -30.0f, -30.0f, MeterTypes::kRMS);
    EXPECT_FLOAT_EQ(source.getPeak(1, 8), -30.0f);
}

TEST_F(CustomLevelMeterSourceTest, gettersAnswerTheFloorBeyondTheChannelCount)
{
    source.setLevels(0.01f, 5, 1.0f, 1.0f, MeterTypes::kInstant);
    // Stored in record 5, but the source has two channels.
    EXPECT_FLOAT_EQ(source.channels[5].values(MeterTypes::kInstant).level.load(), 1.0f);
    // The type 0ull, which names no meter, has to give the floor as well. It is written with its
    // suffix because the braces need one common type.
    for (auto type : {MeterTypes::kInstant, MeterTypes::kK20, MeterTypes::kPPM3, 0ull})
    {
        EXPECT_FLOAT_EQ(source.getLevel(5, type), -100.0f);
        EXPECT_FLOAT_EQ(source.getPeak(5, type), -100.0f);
        EXPECT_FALSE(source.getClip(5, type));
        EXPECT_FLOAT_EQ(source.getLevel(-1, type), -100.0f);
    }
}

TEST_F(CustomLevelMeterSourceTest, aLaterValueGroupOfAMessageLeavesTheEarlierTypesAlone)
{
    // One message in the fixed group order: sample peak, then K-14, then VU.
    source.setLevels(0.02f, 0, -6.0f, -6.0f, MeterTypes::kSamplePeak);
    // Much lower than the sample peak before it, so a type writing into another's values would be
    // seen in the checks below.
    source.setLevels(0.02f, 0, -14.0f, -14.0f, MeterTypes::kK14);
    source.setLevels(0.02f, 0, -9.0f, -7.0f, MeterTypes::kVU1);
    EXPECT_FLOAT_EQ(source.getLevel(0, 2), -6.0f);
    EXPECT_FLOAT_EQ(source.getPeak(0, 2), -6.0f);
    EXPECT_FLOAT_EQ(source.getLevel(0, MeterTypes::kVU1), -9.0f);
    EXPECT_FLOAT_EQ(source.getPeak(0, MeterTypes::kVU1), -7.0f);

    source.clearAllClips();
    // Brings the levels and peaks back to the floor, including a peak whose three-hour hold is
    // still running.
    source.resetAllChannels();
    EXPECT_FLOAT_EQ(source.getLevel(0, 2), -100.0f);
    EXPECT_FLOAT_EQ(source.getPeak(0, 2), -100.0f);
}

// One message carries a group per type that some bridge asked for; each type keeps what its
// own group brought, so this bridge's meters read their type whatever groups came beside it.
TEST_F(CustomLevelMeterSourceTest, eachTypeKeepsTheValuesOfItsOwnGroup)
{
    struct Group
    {
        unsigned long long type;
        float level;
        float peak;
    };
    // Holds at most one type from each family, because the types of a family read the same values
    // and a second one would overwrite the first.
    const Group groups[] = {
        {MeterTypes::kInstant, -1.0f, -1.0f}, {MeterTypes::kSamplePeak, -1.5f, -1.5f},
        {MeterTypes::kRMS, -21.0f, -21.0f},   {MeterTypes::kDorrough, -4.0f, -2.0f},
        {MeterTypes::kK20, -5.0f, -3.0f},     {MeterTypes::kVU2, -8.9f, -1.0f},
        {MeterTypes::kPPM1, -6.5f, -1.2f},
    };
    for (const auto& g : groups)
        source.setLevels(0.02f, 0, g.level, g.peak, g.type);
    // A loop of its own, after everything was sent: checking right after each call would miss a
    // later group that overwrites an earlier one.
    for (const auto& g : groups)
    {
        SCOPED_TRACE(g.type);
        EXPECT_FLOAT_EQ(source.getLevel(0, g.type), g.level);
        EXPECT_FLOAT_EQ(source.getPeak(0, g.type), g.peak);
    }
    // The members of a family read alike.
    EXPECT_FLOAT_EQ(source.getLevel(0, MeterTypes::kVU1), -8.9f);
    // No value was sent for this type; it reads the -5 that came in under kK20.
    EXPECT_FLOAT_EQ(source.getLevel(0, MeterTypes::kK12), -5.0f);
    EXPECT_FLOAT_EQ(source.getLevel(0, MeterTypes::kPPM5), -6.5f);
    source.resetAllChannels();
    for (const auto& g : groups)
        EXPECT_FLOAT_EQ(source.getLevel(0, g.type), -100.0f);
}
