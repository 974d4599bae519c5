/*
 * Checks how the meter ballistics classes move a level toward a target as time passes. Factories
 * create the objects, so one loop can put several classes through the same steps. The results of
 * calculate are compared with fixed numbers or with expectedStep, the exponential approach written
 * out independently here. Since calculate overwrites the level it is given, the tests hand it a
 * local variable and then read the result from there.
 */
#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "metering/DorroughMeterPeakBallistics.h"
#include "metering/InstantMeterBallistics.h"
#include "metering/KMeterMeterBallistics.h"
#include "metering/PTLinearMeterBallistics.h"
#include "metering/PTRMSMeterBallistics.h"
#include "metering/PTSamplePeakMeterBallistics.h"

namespace
{
// About 21.3 ms, short against most of the inertias, so a single step leaves a clear distance to
// the target and a wrong inertia shows in the result.
constexpr float kBlockElapsed = 1024.0f / 48000.0f;

using Factory = std::function<std::unique_ptr<MeterBallistics>()>;

// Wraps the construction of one class, so the case tables can hold different classes in one column
// and each case gets a fresh object with default settings.
template <typename T> Factory make()
{
    return [] { return std::make_unique<T>(); };
}

// The inertia is the time after which 1% of the distance is left. From -40 toward -10 with 0.1 s,
// one block leaves 0.01^0.2133 = 0.374 of the 30 dB, which gives -21.23.
float expectedStep(float current, float target, float elapsed, float inertia)
{
    return (current - target) * std::pow(0.01f, elapsed / inertia) + target;
}

struct DefaultsCase
{
    const char* name;
    Factory factory;
    // The expected values are separate bits, one for each class.
    unsigned long long type;
    float attack;
    float release;
};

TEST(MeterBallistics, TypesAndDefaultInertias)
{
    const DefaultsCase cases[] = {
        {"instant", make<InstantMeterBallistics>(), 1, 1.0f, 1.0f},
        {"sample peak", make<PTSamplePeakMeterBallistics>(), 2, 0.1f, 0.65f},
        {"linear", make<PTLinearMeterBallistics>(), 4, 0.4f, 0.4f},
        {"rms", make<PTRMSMeterBallistics>(), 8, 0.25f, 0.4f},
        {"dorrough peak", make<DorroughMeterPeakBallistics>(), 16, 0.1f, 0.65f},
        {"k-meter", make<KMeterMeterBallistics>(), 32, 0.65f, 0.65f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = c.factory();
        EXPECT_EQ(b->getBallisticsType(), c.type);
        EXPECT_FLOAT_EQ(b->getAttackInertia(), c.attack);
        EXPECT_FLOAT_EQ(b->getReleaseInertia(), c.release);
        EXPECT_NEAR(b->getDuration(), 0.0232199542f, 1e-9f);
        b->setDuration(0.5f);
        EXPECT_FLOAT_EQ(b->getDuration(), 0.5f);
    }
}

// The worked examples: 1024-sample blocks at 48 kHz.
TEST(MeterBallistics, SamplePeakWorkedExamples)
{
    struct Case
    {
        float current, target, expected;
    };
    // The levels are written out as numbers instead of coming from expectedStep, so an error in
    // that helper cannot hide the same error in the classes.
    const Case cases[] = {
        {-30.0f, -100.0f, -30.5707f}, // into silence above -60 dB: 12 s
        {-70.0f, -100.0f, -79.7486f}, // into silence below -60 dB: 0.25 s
        {-40.0f, -10.0f, -21.2319f},  // attack: 0.1 s
    };
    for (const auto& c : cases)
    {
        PTSamplePeakMeterBallistics b;
        float current = c.current;
        b.calculate(kBlockElapsed, c.target, current);
        EXPECT_NEAR(current, c.expected, 1e-4f) << "from " << c.current << " toward " << c.target;
    }
}

// Which inertia each class picks. Release fields are set to a value no rule uses, so a
// row expecting kRelease proves the release field was taken.
TEST(MeterBallistics, InertiaRules)
{
    constexpr float kAttack = 0.3f;
    constexpr float kRelease = 2.5f;
    struct Case
    {
        const char* name;
        Factory factory;
        float current, target, inertia;
    };
    // The rows sit on and beside the limits. A target of -99 counts as silence while -98.9 does
    // not. A level of exactly -60 falls in neither silent band and takes the release field,
    // whereas exactly -40 (linear), -35 (rms) or -36 (dorrough) belongs to the middle band. The
    // dorrough attack rows avoid crossing -40, where that class jumps instead of easing.
    const Case cases[] = {
        {"sample peak attack", make<PTSamplePeakMeterBallistics>(), -50, -20, kAttack},
        {"sample peak silent high", make<PTSamplePeakMeterBallistics>(), -59.9f, -99, 12},
        {"sample peak silent at -60", make<PTSamplePeakMeterBallistics>(), -60, -100, kRelease},
        {"sample peak silent low", make<PTSamplePeakMeterBallistics>(), -61, -100, 0.25f},
        {"sample peak not silent", make<PTSamplePeakMeterBallistics>(), -20, -98.9f, kRelease},
        {"sample peak equal target", make<PTSamplePeakMeterBallistics>(), -20, -20, kRelease},
        {"linear attack", make<PTLinearMeterBallistics>(), -50, -20, kAttack},
        {"linear silent above -40", make<PTLinearMeterBallistics>(), -39, -100, 9},
        {"linear silent at -40", make<PTLinearMeterBallistics>(), -40, -100, 5.5f},
        {"linear silent -60..-40", make<PTLinearMeterBallistics>(), -59, -100, 5.5f},
        {"linear silent at -60", make<PTLinearMeterBallistics>(), -60, -100, kRelease},
        {"linear silent low", make<PTLinearMeterBallistics>(), -70, -100, 1},
        {"linear not silent", make<PTLinearMeterBallistics>(), -10, -30, kRelease},
        {"rms attack", make<PTRMSMeterBallistics>(), -50, -20, kAttack},
        {"rms silent above -35", make<PTRMSMeterBallistics>(), -34, -100, 16},
        {"rms silent at -35", make<PTRMSMeterBallistics>(), -35, -100, 8},
        {"rms silent -60..-35", make<PTRMSMeterBallistics>(), -50, -100, 8},
        {"rms silent at -60", make<PTRMSMeterBallistics>(), -60, -100, kRelease},
        {"rms silent low", make<PTRMSMeterBallistics>(), -80, -100, 1},
        {"rms not silent", make<PTRMSMeterBallistics>(), -10, -30, kRelease},
        {"dorrough attack above floor", make<DorroughMeterPeakBallistics>(), -30, -20, kAttack},
        {"dorrough attack below floor", make<DorroughMeterPeakBallistics>(), -50, -45, kAttack},
        {"dorrough silent above -36", make<DorroughMeterPeakBallistics>(), -35, -100, 12},
        {"dorrough silent at -36", make<DorroughMeterPeakBallistics>(), -36, -100, 6},
        {"dorrough silent at -60", make<DorroughMeterPeakBallistics>(), -60, -100, kRelease},
        {"dorrough silent low", make<DorroughMeterPeakBallistics>(), -61, -100, 1},
        {"dorrough not silent", make<DorroughMeterPeakBallistics>(), -10, -30, kRelease},
        {"k attack", make<KMeterMeterBallistics>(), -50, -20, kAttack},
        {"k silent high", make<KMeterMeterBallistics>(), -20, -100, 12},
        {"k silent at -60", make<KMeterMeterBallistics>(), -60, -100, kRelease},
        {"k silent low", make<KMeterMeterBallistics>(), -61, -100, 1},
        {"k not silent", make<KMeterMeterBallistics>(), -10, -30, kRelease},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = c.factory();
        // Both fields are replaced before the step, so a result that matches a fixed number such
        // as 12 or 0.25 cannot come from a default.
        b->setAttackInertia(kAttack);
        b->setReleaseInertia(kRelease);
        float current = c.current;
        b->calculate(kBlockElapsed, c.target, current);
        EXPECT_FLOAT_EQ(current, expectedStep(c.current, c.target, kBlockElapsed, c.inertia));
    }
}

// Covers the case the exponential formula cannot: with no inertia and no elapsed time its exponent
// would be 0 / 0, so the target has to be reached without it.
TEST(MeterBallistics, ZeroInertiaLandsOnTarget)
{
    const Factory factories[] = {make<PTSamplePeakMeterBallistics>(), make<PTLinearMeterBallistics>(),
                                 make<PTRMSMeterBallistics>(), make<DorroughMeterPeakBallistics>(),
                                 make<KMeterMeterBallistics>()};
    for (const auto& factory : factories)
    {
        auto b = factory();
        SCOPED_TRACE(b->getBallisticsType());
        b->setAttackInertia(0.0f);
        b->setReleaseInertia(0.0f);
        // Starting above -40 keeps the dorrough class clear of its jump, and the targets below
        // stay above the silence limit, so the zeroed fields are the ones in use.
        float current = -30.0f;
        b->calculate(kBlockElapsed, -20.0f, current); // attack
        EXPECT_EQ(current, -20.0f);
        b->calculate(kBlockElapsed, -25.0f, current); // release, not silent
        EXPECT_EQ(current, -25.0f);
        // No time at all still lands there: an inertia of 0 does not wait for time.
        b->calculate(0.0f, -10.0f, current); // attack
        EXPECT_EQ(current, -10.0f);
        b->calculate(0.0f, -15.0f, current); // release
        EXPECT_EQ(current, -15.0f);
    }
}

// This class ignores the elapsed time altogether: a fall of 47 dB and a rise with zero seconds
// both finish in one call, and exactly.
TEST(MeterBallistics, InstantTakesTheTarget)
{
    InstantMeterBallistics b;
    float current = -3.0f;
    b.calculate(kBlockElapsed, -50.0f, current);
    EXPECT_EQ(current, -50.0f);
    b.calculate(0.0f, -1.0f, current);
    EXPECT_EQ(current, -1.0f);
}

TEST(MeterBallistics, DorroughJumpsToAttackFloor)
{
    DorroughMeterPeakBallistics b;
    float current = -50.0f;
    b.calculate(kBlockElapsed, -30.0f, current);
    // One call covers the way up to -40 and ends there, although the target is -30; easing over
    // the block would have given about -42.5.
    EXPECT_EQ(current, -40.0f);

    // The first call left the level at -40, so it is put back. A target of -45 lies below the jump
    // level, and the ordinary attack of 0.1 s applies.
    current = -50.0f;
    b.calculate(kBlockElapsed, -45.0f, current);
    EXPECT_FLOAT_EQ(current, expectedStep(-50.0f, -45.0f, kBlockElapsed, 0.1f));
}

TEST(MeterBallistics, NoElapsedTimeKeepsTheLevel)
{
    PTRMSMeterBallistics b;
    float current = -12.0f;
    b.calculate(0.0f, -100.0f, current);
    // With zero seconds the whole distance remains, so even a target in silence must not move the
    // level by a rounding error.
    EXPECT_EQ(current, -12.0f);
}
} // namespace
