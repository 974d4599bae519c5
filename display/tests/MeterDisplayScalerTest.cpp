/*
 * Checks how MeterDisplayScaler turns a level in dB into a position from 0 at the top to 1 at the
 * bottom, and how its scale gets replaced. A scale comes in through setDbMarks, as a selector or
 * as a table, or out of a value tree that the scaler is built on or watches. An install fires an
 * early and then a late event, which EventLog writes down as strings, so tests can compare both
 * the number and the order of calls. Levels between two marks are interpolated, and levels beyond
 * the ends take the position of the nearest end mark.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/MeterDisplayScaler.h"
#include "display/MeterSettingDefaults.h"
#include "testing/ForkedChild.h"
#include "foundation/Ids.h"

namespace
{
// Lets tests write selectors as plain numbers, including ones such as 99 that have no scale.
MarkIncrements key(int value)
{
    return static_cast<MarkIncrements>(value);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts the scaler's notifications in order: "early" and "late" per callback.
struct EventLog : picoevents::ScopedCallbacksHolder
{
    // Tests clear this between steps, so that each expectation covers one install.
    std::vector<std::string> calls;
    // The late callback is added between the two early ones. The order early1, early2, late1 can
    // therefore not come from the order of registration. The callbacks capture this, so a log must
    // stay where it was built.
    explicit EventLog(MeterDisplayScaler& scaler)
    {
        add(scaler.getMarksChangedEvent().add([this] { calls.push_back("early1"); }));
        add(scaler.getMarksChangedLateEvent().add([this] { calls.push_back("late1"); }));
        add(scaler.getMarksChangedEvent().add([this] { calls.push_back("early2"); }));
    }
};
} // namespace

TEST(MeterDisplayScaler, mapsLevelsOfTheDefaultScalesToPositions)
{
    const struct
    {
        int scale;
        float db;
        float position;
        // Set where the level hits a mark or lies beyond an end: the mark's own position must come
        // back unchanged. Interpolated levels get a tolerance instead; on scale 12, -11.5 dB lies
        // halfway between 0.0 at -11 and 0.08 at -12, which gives 0.04.
        bool exact;
    } cases[] = {
        {1, -5.5f, 0.055f, false},
        {1, -5.0f, 5.0f * 0.01f, true},
        {1, 3.0f, 0.0f, true},
        {1, 0.0f, 0.0f, true},
        {1, -150.0f, 1.0f, true},
        {1, -99.5f, 0.995f, false},
        {3, -45.0f, 0.45f, false},
        {3, -100.0f, 1.0f, true},
        {3, -95.0f, 0.95f, false},
        {9, -14.0f, 0.22f, false}, // halfway between 0.18 at -12 and 0.26 at -16
        {12, -5.0f, 0.0f, true},   // every level above the top mark (-11 dB) is at the top
        {12, -11.0f, 0.0f, true},
        {12, -11.5f, 0.04f, false},
        {12, -60.0f, 1.0f, true},
        {17, -41.0f, 1.0f, true},
        {20, -35.0f, 0.7f, true},
        {20, -50.0f, 0.7f, true}, // below the last mark: its position, not the bottom
        {20, -100.0f, 0.7f, true},
        {3, kNaN, 1.0f, true},
        {20, kNaN, 0.7f, true},
        {3, std::numeric_limits<float>::infinity(), 0.0f, true},
        {3, -std::numeric_limits<float>::infinity(), 1.0f, true},
    };
    MeterDisplayScaler scaler;
    for (const auto& c : cases)
    {
        scaler.setDbMarks(key(c.scale));
        // NaN is expected to land on the last mark, as a level below the scale does: 1.0 on scale
        // 3, but 0.7 on scale 20.
        const float position = scaler.dBToPct(c.db);
        if (c.exact)
            EXPECT_EQ(position, c.position) << "scale " << c.scale << " at " << c.db;
        else
            EXPECT_NEAR(position, c.position, 1e-6f) << "scale " << c.scale << " at " << c.db;
    }
}

TEST(MeterDisplayScaler, oneMarkAndUnorderedTablesStayInsideTheScale)
{
    MeterDisplayScaler scaler;
    // With a single mark there is no second one to interpolate towards, so each level, NaN
    // included, gets its position.
    scaler.setDbMarks(std::vector<TickMarkData>{{-20.0f, "", 0.4f}});
    for (const float db : {5.0f, 0.0f, -20.0f, -50.0f, -200.0f, kNaN})
        EXPECT_EQ(scaler.dBToPct(db), 0.4f) << db;

    // Marks that rise instead of falling give the top rather than extrapolating.
    scaler.setDbMarks(std::vector<TickMarkData>{{-10.0f, "", 0.0f}, {-5.0f, "", 0.5f}, {-60.0f, "", 1.0f}});
    // -8 dB is louder than the first mark at -10, so that mark's 0.0 is expected, even though -8
    // also lies between the first two marks.
    EXPECT_EQ(scaler.dBToPct(-8.0f), 0.0f);

    // Equal magnitudes must not divide by zero.
    scaler.setDbMarks(std::vector<TickMarkData>{{3.0f, "", 0.0f}, {-3.0f, "", 1.0f}});
    // 0 dB lies between marks at 3 and -3. A span taken from their magnitudes is 3 - 3 = 0, so
    // only a number from 0 to 1 is asked for, not a particular one.
    const float p = scaler.dBToPct(0.0f);
    EXPECT_FALSE(std::isnan(p));
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
}

TEST(MeterDisplayScaler, emptyScaleGivesTheBottomAndTracesOnce)
{
    // The lookups run in a child whose trace text comes back in the result, together with whether
    // its own expectations held. All 50 lookups must give the bottom, yet the message may appear
    // once only.
    const auto result = testing_support::runInChild(
        []
        {
            MeterDisplayScaler scaler;
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(scaler.dBToPct(-10.0f), 1.0f);
        },
        true);
    EXPECT_TRUE(result.passed);
    // The message is matched letter by letter, odd spelling included, so a change to its text has
    // to be made here too.
    EXPECT_EQ(testing_support::countOccurrences(result.trace,
                                             "MeterDisplayScaler::dbToIndex - ERROR dbMarks_.sie() == 0"),
              1);
}

TEST(MeterDisplayScaler, defaultConstructionIsEmptyWithIncrements3)
{
    MeterDisplayScaler scaler;
    EXPECT_TRUE(scaler.getDbMarks().empty());
    // The selector already reads as the default while the table is still empty; the two agree only
    // after an install.
    EXPECT_EQ(scaler.getMarkIncrements(), kMarkIncrements_Default);
    EXPECT_FALSE(scaler.getTree().isValid());
}

TEST(MeterDisplayScaler, everyInstallFiresBothEventsEarlyOnesFirst)
{
    MeterDisplayScaler scaler;
    EventLog log(scaler);
    const std::vector<std::string> once = {"early1", "early2", "late1"};

    scaler.setDbMarks(key(9));
    EXPECT_EQ(log.calls, once);
    EXPECT_EQ(scaler.getMarkIncrements(), key(9));
    EXPECT_EQ(scaler.getDbMarks(), MeterSettingDefaults::getDbMarks(key(9)));

    // An empty table keeps the scale but still notifies.
    log.calls.clear();
    scaler.setDbMarks(std::vector<TickMarkData>{});
    EXPECT_EQ(log.calls, once);
    EXPECT_EQ(scaler.getDbMarks(), MeterSettingDefaults::getDbMarks(key(9)));

    // Its own table back again: unchanged, notified.
    log.calls.clear();
    scaler.setDbMarks(scaler.getDbMarks());
    EXPECT_EQ(log.calls, once);
    // Scale 9 has 15 marks. If the argument refers to the scaler's own table, emptying that table
    // before copying would lose them.
    EXPECT_EQ(scaler.getDbMarks().size(), 15u);

    // A selector without a scale installs scale 3 but is kept as given.
    scaler.setDbMarks(key(99));
    // The selector read back does not tell which table is in use: here it says 99 while the marks
    // are those of the default scale.
    EXPECT_EQ(scaler.getMarkIncrements(), key(99));
    EXPECT_EQ(scaler.getDbMarks(), MeterSettingDefaults::getDbMarks(kMarkIncrements_Default));
}

TEST(MeterDisplayScaler, treeConstructorReadsStoredScaleAndIncrements)
{
    const std::vector<TickMarkData> custom = {{0.0f, "top", 0.0f}, {-48.0f, "", 0.5f}, {-96.0f, "", 1.0f}};
    const struct
    {
        const char* what;
        // Tells a tree without a scale node from one whose scale node is empty; both are expected
        // to give the default marks.
        bool withScaling;
        std::vector<TickMarkData> stored;
        // A void value means that the property is not set at all. The selector does not choose the
        // marks here: 9 with an empty scale node still gives the default table, and text such as
        // "16" is read as a number.
        juce::var increments;
        std::vector<TickMarkData> expectedMarks;
        int expectedIncrements;
    } cases[] = {
        {"nothing stored", false, {}, {}, MeterSettingDefaults::getDbMarks(kMarkIncrements_Default), 3},
        {"empty scaling", true, {}, 9, MeterSettingDefaults::getDbMarks(kMarkIncrements_Default), 9},
        {"custom scaling", true, custom, 13, custom, 13},
        {"increments as text",
         false,
         {},
         "16",
         MeterSettingDefaults::getDbMarks(kMarkIncrements_Default),
         16},
    };
    for (const auto& c : cases)
    {
        juce::ValueTree settings("configuration");
        if (c.withScaling)
            settings.appendChild(MeterSettingDefaults::toValueTree(c.stored), nullptr);
        if (!c.increments.isVoid())
            settings.setProperty(Ids::markIncrements, c.increments, nullptr);
        MeterDisplayScaler scaler(settings);
        EXPECT_EQ(scaler.getDbMarks(), c.expectedMarks) << c.what;
        EXPECT_EQ(scaler.getMarkIncrements(), key(c.expectedIncrements)) << c.what;
        // JUCE compares value trees by node identity, so the scaler must hold the very tree it was
        // given, not a copy with equal content.
        EXPECT_EQ(scaler.getTree(), settings) << c.what;
    }
}

TEST(MeterDisplayScaler, watchedTreeInstallsAScaleWhoseMeterScalingPropertyChanges)
{
    juce::ValueTree configuration("configuration");
    auto scaling = MeterSettingDefaults::toValueTree({{0.0f, "", 0.0f}, {-60.0f, "", 1.0f}});
    configuration.appendChild(scaling, nullptr);
    // Held by pointer so that the scaler can be destroyed while the tree lives on. The log is
    // attached after construction and does not see the first install.
    auto scaler = std::make_unique<MeterDisplayScaler>(configuration);
    EventLog log(*scaler);
    ASSERT_EQ(scaler->getDbMarks().size(), 2u);

    // Another property: nothing happens.
    configuration.setProperty("windowWidth", 800, nullptr);
    EXPECT_TRUE(log.calls.empty());

    // The scale node itself, told of a change, is read again.
    scaling.removeAllChildren(nullptr);
    scaling.appendChild(juce::ValueTree(Ids::TickMarkData, {{Ids::levelDb, -1.0}, {Ids::scaleFactor, 0.0}}),
                        nullptr);
    // JUCE reports a property only when its value changes, hence a new number at each set. The
    // marks come from the children; the property is just the signal, and three calls in the log
    // mean that swapping the children installed nothing by itself.
    scaling.setProperty(Ids::meterScaling, 1, nullptr);
    EXPECT_EQ(log.calls.size(), 3u);
    ASSERT_EQ(scaler->getDbMarks().size(), 1u);
    EXPECT_EQ(scaler->getDbMarks()[0].levelDb, -1.0f);

    // On a tree that is no scale: the scale stays, the events still fire.
    log.calls.clear();
    configuration.setProperty(Ids::meterScaling, 2, nullptr);
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(scaler->getDbMarks().size(), 1u);

    // Once the scaler is gone the tree no longer reaches it.
    log.clearSubscriptions();
    // The log lets go of its subscriptions before the scaler that owns the events is destroyed.
    // The two property changes that follow have no expectation; a listener left on the tree would
    // be called on a dead object.
    scaler.reset();
    configuration.setProperty(Ids::meterScaling, 3, nullptr);
    scaling.setProperty(Ids::meterScaling, 4, nullptr);
}

TEST(MeterDisplayScaler, watchTreeMovesTheListener)
{
    juce::ValueTree first("configuration");
    juce::ValueTree second("configuration");
    auto scaling = MeterSettingDefaults::toValueTree({{-7.0f, "", 0.3f}});
    second.appendChild(scaling, nullptr);
    MeterDisplayScaler scaler;
    scaler.watchTree(first);
    scaler.watchTree(second);
    first.setProperty(Ids::meterScaling, 1, nullptr);
    // The second tree already holds a scale, yet the marks are still empty: watching a tree does
    // not read it.
    EXPECT_TRUE(scaler.getDbMarks().empty());
    // The change is made on the child, while the scaler watches its parent; JUCE passes changes in
    // a subtree up to listeners on the nodes above.
    scaling.setProperty(Ids::meterScaling, 1, nullptr);
    ASSERT_EQ(scaler.getDbMarks().size(), 1u);
    EXPECT_EQ(scaler.getDbMarks()[0].levelDb, -7.0f);
}
