/*
 * Pins down the built-in meter scales and the form in which a scale is stored. expectedScales
 * builds a table for each selector from 1 to 23, partly by formula and partly from written
 * columns, and these are compared bit for bit with what getDbMarks returns. Lookups by meter type
 * or by an unknown selector are compared by address, because they must lead to the same table
 * object. The other tests send marks through toValueTree and fromValueTree, directly and by way of
 * XML text, and give the reader trees with odd content.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/MeterSettingDefaults.h"
#include "foundation/Ids.h"

namespace
{
using Scale = std::vector<TickMarkData>;

// Accepts numbers outside 1 to 23 as well, which the fallback test needs.
MarkIncrements key(int value)
{
    return static_cast<MarkIncrements>(value);
}

// Joins parallel columns into marks. The labels may be fewer than the levels, and the rest then
// stay empty; the positions may not, because at() throws when one is lacking.
Scale fromColumns(const std::vector<float>& levels, const std::vector<float>& positions,
                  const std::vector<std::string>& labels)
{
    Scale scale;
    for (size_t i = 0; i < levels.size(); ++i)
        scale.push_back({levels[i], i < labels.size() ? labels[i] : std::string(), positions.at(i)});
    return scale;
}

// Marks every `step` dB from 0 down to above -100, the k-th at k × 0.01 in single
// precision, then -100 "-Inf" at 1.0.
Scale everyStep(int step)
{
    // Step 2 gives 50 marks from 0 to -98 and then the closing one, 51 in all. The level is
    // negated as an integer, so the first mark is 0.0 and not -0.0, which a comparison of bits
    // would tell apart.
    Scale scale;
    for (int k = 0; k < 100; k += step)
        scale.push_back({static_cast<float>(-k), {}, static_cast<float>(k) * 0.01f});
    scale.push_back({-100.0f, "-Inf", 1.0f});
    return scale;
}

// The given levels at -level/100, then -100 "-Inf" at 1.0.
Scale percent(const std::vector<int>& levels)
{
    // Divides by 100 where everyStep multiplies by 0.01f: -10 gives 10 / 100 = 0.1. The two ways
    // can differ in the last bit of a float, so they can't be swapped while the tables are
    // compared bit for bit.
    Scale scale;
    for (const int level : levels)
        scale.push_back({static_cast<float>(level), {}, static_cast<float>(-level) / 100.0f});
    scale.push_back({-100.0f, "-Inf", 1.0f});
    return scale;
}

// Counts down and includes the end when the step meets it: from 0 to -60 by 4 gives 16 values. The
// step must be positive, or the loop does not come to its end.
std::vector<float> range(int from, int to, int step)
{
    std::vector<float> values;
    for (int v = from; v >= to; v -= step)
        values.push_back(static_cast<float>(v));
    return values;
}

// These columns serve selectors 13, 16, 18 and 19; 18 takes them without labels. The positions are
// not linear: 10 dB cover 0.2 near the top, but only 0.12 from -40 to -50.
const std::vector<float> k13Levels = {0, -5, -10, -15, -20, -25, -30, -35, -40, -50, -60};
const std::vector<float> k13Positions = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.92f, 1.0f};
const std::vector<std::string> k13Labels = {"0", "5", "10", "15", "20", "25", "30", "35", "40", "50", "60"};

struct ScaleCase
{
    int key;
    // Written out separately from the marks, so that a slip in building the expected table is
    // reported as such and not as a wrong scale.
    size_t count;
    Scale marks;
};

std::vector<ScaleCase> expectedScales()
{
    // 21 marks over 40 dB, each at its share of the range: -10 dB sits at 10 / 40 = 0.25. The last
    // one is -40 at 1.0, with no "-Inf" mark after it.
    Scale scale17;
    for (int k = 0; k <= 40; k += 2)
        scale17.push_back({static_cast<float>(-k), {}, static_cast<float>(k) / 40.0f});

    std::vector<int> by5(20), by4to60;
    // Fills 0 to -95 in steps of 5; percent adds -100, which makes the 21 marks of scale 5.
    for (int i = 0; i < 20; ++i)
        by5[static_cast<size_t>(i)] = -5 * i;
    for (int v = 0; v >= -60; v -= 4)
        by4to60.push_back(v);
    // 16 levels from 0 to -60, three more down to -90 and the -100 added by percent make 20 marks.
    auto scale7 = by4to60;
    scale7.insert(scale7.end(), {-70, -80, -90});

    // Labels are free text and need not match the level: scale 9 prints "0" at -12 dB. Two rows
    // break the usual range: scale 12 starts at -11 dB instead of 0, and scale 20 ends at 0.7
    // instead of 1.0. Scales 3 and 15 have equal marks.
    return {
        {1, 101, everyStep(1)},
        {2, 51, everyStep(2)},
        {3, 11, percent({0, -10, -20, -30, -40, -50, -60, -70, -80, -90})},
        {4, 7, percent({0, -10, -20, -30, -60, -90})},
        {5, 21, percent(by5)},
        {6, 15, percent({0, -5, -10, -15, -20, -25, -30, -35, -40, -50, -60, -70, -80, -90})},
        {7, 20, percent(scale7)},
        {8, 13, percent({0, -2, -5, -10, -20, -30, -40, -50, -60, -70, -80, -90})},
        {9, 15,
         fromColumns({0, -4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -42, -52, -62, -72},
                     {0.0f, 0.06f, 0.12f, 0.18f, 0.26f, 0.33f, 0.41f, 0.48f, 0.55f, 0.63f, 0.70f, 0.78f,
                      0.85f, 0.93f, 1.0f},
                     {"12", "8", "4", "0", "-4", "-8", "-12", "-16", "-20", "-24", "-28", "-30", "-40", "-50",
                      "-60"})},
        {10, 16,
         fromColumns({0, -2, -6, -10, -14, -18, -22, -26, -30, -34, -38, -42, -44, -54, -64, -74},
                     {0.0f, 0.03f, 0.09f, 0.15f, 0.20f, 0.28f, 0.34f, 0.42f, 0.49f, 0.57f, 0.63f, 0.71f,
                      0.78f, 0.86f, 0.92f, 1.0f},
                     {"14", "12", "8", "4", "0", "-4", "-8", "-12", "-16", "-20", "-24", "-28", "-30", "-40",
                      "-50", "-60"})},
        {11, 8,
         fromColumns({0, -8, -20, -32, -44, -60, -70, -80},
                     {0.0f, 0.11f, 0.27f, 0.43f, 0.59f, 0.78f, 0.88f, 1.0f},
                     {"20", "12", "0", "12", "24", "40", "50", "60"})},
        {12, 12,
         fromColumns({-11, -12, -13, -14, -15, -16, -17, -19, -21, -24, -29, -34},
                     {0.0f, 0.08f, 0.17f, 0.25f, 0.34f, 0.44f, 0.49f, 0.55f, 0.60f, 0.69f, 0.83f, 1.0f},
                     {"+3", "+2", "+1", "0", "1", "2", "3", "5", "7", "10", "15", "20"})},
        {13, 11, fromColumns(k13Levels, k13Positions, k13Labels)},
        {14, 16,
         fromColumns(range(0, -60, 4),
                     {0.0f, 0.06f, 0.13f, 0.19f, 0.26f, 0.32f, 0.39f, 0.46f, 0.53f, 0.59f, 0.66f, 0.73f,
                      0.80f, 0.86f, 0.93f, 1.0f},
                     {})},
        {15, 11, percent({0, -10, -20, -30, -40, -50, -60, -70, -80, -90})},
        {16, 11, fromColumns(k13Levels, k13Positions, k13Labels)},
        {17, 21, scale17},
        {18, 11, fromColumns(k13Levels, k13Positions, {})},
        {19, 11, fromColumns(k13Levels, k13Positions, k13Labels)},
        {20, 8,
         fromColumns(range(0, -35, 5), {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f},
                     {"", "7", "6", "5", "4", "3", "2", "1"})},
        {21, 10,
         fromColumns(range(0, -36, 4), {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.9f, 1.0f},
                     {"12", "6", "T", "6", "12", "18", "24", "30", "36", "40"})},
        {22, 7,
         fromColumns(range(0, -24, 4), {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.8f, 1.0f},
                     {"12", "8", "4", "T", "4", "8", "12"})},
        {23, 8,
         fromColumns({0, -4, -8, -12, -16, -20, -24, -30}, {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.7f, 0.9f, 1.0f},
                     {"5", "0", "5", "10", "20", "30", "40", "50"})},
    };
}

// Stricter than ==, which takes 0.0 and -0.0 as equal.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}
} // namespace

TEST(MeterSettingDefaults, everyDefaultScaleMatchesItsTableBitForBit)
{
    const auto cases = expectedScales();
    ASSERT_EQ(cases.size(), 23u);
    for (const auto& c : cases)
    {
        const auto& marks = MeterSettingDefaults::getDbMarks(key(c.key));
        ASSERT_EQ(c.marks.size(), c.count) << "expected table of scale " << c.key;
        // Both sizes have to be settled before the loop, which uses one index for the two tables.
        ASSERT_EQ(marks.size(), c.count) << "scale " << c.key;
        for (size_t i = 0; i < marks.size(); ++i)
        {
            EXPECT_TRUE(sameBits(marks[i].levelDb, c.marks[i].levelDb)) << "scale " << c.key << " mark " << i;
            EXPECT_TRUE(sameBits(marks[i].scaleFactor, c.marks[i].scaleFactor))
                << "scale " << c.key << " mark " << i << ": " << marks[i].scaleFactor;
            EXPECT_EQ(marks[i].customLabel, c.marks[i].customLabel) << "scale " << c.key << " mark " << i;
        }
        // Loudest first, positions rising: the lookup relies on it.
        for (size_t i = 1; i < marks.size(); ++i)
        {
            // The comparison is strict, so two marks at one level are ruled out too; they would
            // leave no distance to interpolate over.
            EXPECT_LT(marks[i].levelDb, marks[i - 1].levelDb) << "scale " << c.key;
            EXPECT_GT(marks[i].scaleFactor, marks[i - 1].scaleFactor) << "scale " << c.key;
        }
    }
}

TEST(MeterSettingDefaults, meterTypesMapToTheirScalesAndEverythingElseToScale3)
{
    const struct
    {
        // The value is matched as a whole and not bit by bit. 0xE0 is 32 + 64 + 128, each of which
        // has a scale of its own, yet the sum falls back to scale 3, as do 3 and the next power of
        // two, 32768.
        unsigned long long meterType;
        int scale;
    } cases[] = {
        {1, 3},      {2, 13},   {4, 14},   {8, 16},    {16, 17},   {32, 11},        {64, 10},
        {128, 9},    {256, 12}, {512, 13}, {1024, 19}, {2048, 20}, {4096, 21},      {8192, 22},
        {16384, 23}, {0, 3},    {3, 3},    {32768, 3}, {0xE0, 3},  {1ull << 63, 3}, {~0ull, 3},
    };
    // Comparing addresses says more than comparing marks: scales 13, 16 and 19 have equal content,
    // but each type must lead to the table of its own selector.
    for (const auto& c : cases)
        EXPECT_EQ(&MeterSettingDefaults::getDbMarks(c.meterType),
                  &MeterSettingDefaults::getDbMarks(key(c.scale)))
            << "meter type " << c.meterType;

    // The unsigned long long argument picks the overload for meter types. Type 1 means scale 3
    // with 11 marks, while selector 1 would give the scale with 101.
    const auto& scale3 = MeterSettingDefaults::getDbMarks(1ull);
    ASSERT_EQ(scale3.size(), 11u);
    EXPECT_EQ(scale3.back(), (TickMarkData{-100.0f, "-Inf", 1.0f}));
}

TEST(MeterSettingDefaults, selectorsWithoutAScaleGiveScale3)
{
    // Kept across the two init calls below. Callers may hold such references, and a table built
    // anew could leave them pointing at freed memory.
    const auto* scale3 = &MeterSettingDefaults::getDbMarks(kMarkIncrements_Default);
    // 0 and 24 are the first values outside the range on either side.
    for (const int value : {0, 24, -1, 1000})
        EXPECT_EQ(&MeterSettingDefaults::getDbMarks(key(value)), scale3) << value;
    // The tables are filled once; references stay put.
    MeterSettingDefaults::initTickMarks();
    MeterSettingDefaults::initBallToMarkIncrements();
    EXPECT_EQ(&MeterSettingDefaults::getDbMarks(kMarkIncrements_Default), scale3);
}

TEST(MeterSettingDefaults, storedFormHasOneTickMarkChildPerMarkWithWidenedNumbers)
{
    // The label is split in two because a hex escape runs on over any hex digits that follow;
    // joined up, the 2 would become part of the escape.
    const Scale marks = {{-2.5f,
                          "Peak \xe2\x88\x92"
                          "2.5",
                          0.1f},
                         {-100.0f, "", 1.0f}};
    const auto tree = MeterSettingDefaults::toValueTree(marks);
    EXPECT_TRUE(tree.hasType(Ids::meterScaling));
    EXPECT_EQ(tree.getNumProperties(), 0);
    ASSERT_EQ(tree.getNumChildren(), 2);
    const auto first = tree.getChild(0);
    EXPECT_TRUE(first.hasType(Ids::TickMarkData));
    // The order of the properties is checked as well, since it is also the order of the attributes
    // in the XML.
    EXPECT_EQ(first.getPropertyName(0), Ids::levelDb);
    EXPECT_EQ(first.getPropertyName(1), Ids::customLabel);
    EXPECT_EQ(first.getPropertyName(2), Ids::scaleFactor);
    EXPECT_TRUE(first.getProperty(Ids::levelDb).isDouble());
    // The expected value is the float 0.1f widened to double, about 0.1000000015, and not the
    // double 0.1. Widening keeps every float exactly, so narrowing it again gives the same bits.
    EXPECT_EQ(static_cast<double>(first.getProperty(Ids::scaleFactor)), static_cast<double>(0.1f));
    // fromUTF8 is needed because JUCE's plain char constructor is meant for ASCII text.
    EXPECT_EQ(first.getProperty(Ids::customLabel).toString(), juce::String::fromUTF8("Peak \xe2\x88\x92"
                                                                                     "2.5"));
    EXPECT_EQ(MeterSettingDefaults::toValueTree({}).getNumChildren(), 0);
}

TEST(MeterSettingDefaults, everyDefaultScaleSurvivesTheTreeAndItsXmlBitForBit)
{
    for (int k = 1; k <= 23; ++k)
    {
        const auto& marks = MeterSettingDefaults::getDbMarks(key(k));
        EXPECT_EQ(MeterSettingDefaults::fromValueTree(MeterSettingDefaults::toValueTree(marks)), marks) << k;

        // Documents hold every value as text; the widened float must come back exactly.
        const auto xml = MeterSettingDefaults::toValueTree(marks).toXmlString();
        // After reading the XML each property is a string and has to be turned back into a number.
        // In general a float needs nine significant digits to survive as text, so a shorter form
        // could fail the bit comparison below.
        const auto reread = MeterSettingDefaults::fromValueTree(juce::ValueTree::fromXml(xml));
        ASSERT_EQ(reread.size(), marks.size()) << k;
        for (size_t i = 0; i < marks.size(); ++i)
        {
            EXPECT_TRUE(sameBits(reread[i].levelDb, marks[i].levelDb)) << k << "/" << i;
            EXPECT_TRUE(sameBits(reread[i].scaleFactor, marks[i].scaleFactor)) << k << "/" << i;
            EXPECT_EQ(reread[i].customLabel, marks[i].customLabel);
        }
    }
}

TEST(MeterSettingDefaults, fromValueTreeReadsWhatItFindsAndNothingFromOtherTrees)
{
    // An invalid tree, a node of another type and a scale node without children all give an empty
    // table rather than an error.
    EXPECT_TRUE(MeterSettingDefaults::fromValueTree(juce::ValueTree()).empty());
    EXPECT_TRUE(MeterSettingDefaults::fromValueTree(juce::ValueTree(Ids::TickMarkData)).empty());
    EXPECT_TRUE(MeterSettingDefaults::fromValueTree(juce::ValueTree(Ids::meterScaling)).empty());

    juce::ValueTree stored(Ids::meterScaling);
    stored.appendChild(juce::ValueTree(Ids::TickMarkData), nullptr);
    // The type of a child is not looked at: this one is read as a mark like its neighbours.
    stored.appendChild(juce::ValueTree("Other", {{Ids::levelDb, -3.0}, {Ids::scaleFactor, 0.25}}), nullptr);
    stored.appendChild(
        juce::ValueTree(Ids::TickMarkData,
                        {{Ids::levelDb, "-12.5"}, {Ids::customLabel, "x"}, {Ids::scaleFactor, "garbage"}}),
        nullptr);
    // Out of order and out of range: taken as they are.
    stored.appendChild(juce::ValueTree(Ids::TickMarkData, {{Ids::levelDb, 12.0}, {Ids::scaleFactor, 3.0}}),
                       nullptr);
    // One mark per child, in the order of the children. Properties not set become 0 or an empty
    // label, the text "-12.5" becomes a number, and text that is no number gives 0. The last mark
    // keeps its level of 12 and position of 3, so range and order are not enforced by the reader.
    const Scale expected = {{0.0f, "", 0.0f}, {-3.0f, "", 0.25f}, {-12.5f, "x", 0.0f}, {12.0f, "", 3.0f}};
    EXPECT_EQ(MeterSettingDefaults::fromValueTree(stored), expected);
}
