#include <gtest/gtest.h>

#include "bridge/views/UniverseViewLayout.h"

namespace
{
using juce::Rectangle;
using UniverseViewLayout::compute;
using UniverseViewLayout::Settings;

// A plug-in strip whose meter is `channels` channel widths wide.
StripGeometry strip(int channels, bool visible = true)
{
    StripGeometry s;
    s.visible = visible;
    s.channels = channels;
    s.meterWidth = [channels](float c) { return static_cast<float>(channels) * c; };
    return s;
}

// A group strip of 2-channel members, side by side with `spacing` between them.
StripGeometry group(int members, int spacing = 4)
{
    StripGeometry g;
    g.group = true;
    g.members = members;
    g.channels = 2 * members;
    g.meterWidth = [members, spacing](float c)
    { return members == 0 ? 0.0f : members * 2.0f * c + static_cast<float>((members - 1) * spacing); };
    return g;
}

// A strip that keeps its width whatever the channel width (a plug-in strip without meter).
StripGeometry fixedStrip(float width, bool visible = true)
{
    StripGeometry s;
    s.visible = visible;
    s.channels = 1;
    s.meterWidth = [width](float) { return width; };
    return s;
}

Settings settings(int rowsToDisplay, int metersPerRow)
{
    Settings s;
    s.spacing = 4;
    s.rowsToDisplay = rowsToDisplay;
    s.metersPerRow = metersPerRow;
    return s;
}

struct Placed
{
    int entry;
    Rectangle<int> bounds;
};

struct Case
{
    const char* name;
    int width;
    int height;
    Settings settings;
    std::vector<StripGeometry> entries;
    int channelWidth;
    int placedChannelWidth;
    bool metersPerRowMode;
    int rows;
    std::vector<int> rowSizes;
    std::vector<Placed> placed;
    // Per placed row: first and last entry and the right scale column's x.
    std::vector<UniverseViewLayout::Row> rowEnds;
};

class UniverseLayoutCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(UniverseLayoutCases, PlacesStripsAndScales)
{
    const Case& c = GetParam();
    const auto r = compute(c.width, c.height, c.settings, c.entries, 0);
    EXPECT_EQ(r.channelWidth, c.channelWidth);
    EXPECT_EQ(r.placedChannelWidth, c.placedChannelWidth);
    EXPECT_EQ(r.metersPerRowMode, c.metersPerRowMode);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.rowSizes, c.rowSizes);
    for (const auto& p : c.placed)
        EXPECT_EQ(r.bounds[static_cast<size_t>(p.entry)], p.bounds) << "entry " << p.entry;
    ASSERT_EQ(r.placedRows.size(), c.rowEnds.size());
    for (size_t i = 0; i < c.rowEnds.size(); ++i)
    {
        EXPECT_EQ(r.placedRows[i].first, c.rowEnds[i].first) << "row " << i;
        EXPECT_EQ(r.placedRows[i].last, c.rowEnds[i].last) << "row " << i;
        EXPECT_EQ(r.placedRows[i].rightX, c.rowEnds[i].rightX) << "row " << i;
    }
}

const Case kCases[] = {
    // S = 892; 223 would measure 896.
    {"OneRowTwoStrips",
     1000,
     600,
     settings(1, 0),
     {strip(2), strip(2)},
     222,
     222,
     false,
     1,
     {2},
     {{0, {54, 0, 444, 600}}, {1, {502, 0, 444, 600}}},
     {{0, 1, 950}}},
    // total = 1784: each strip takes a row of its own.
    {"TwoRowsToDisplay",
     1000,
     600,
     settings(2, 0),
     {strip(2), strip(2)},
     445,
     445,
     false,
     2,
     {1, 1},
     {{0, {54, 0, 890, 300}}, {1, {54, 300, 890, 300}}},
     {{0, 0, 948}, {1, 1, 948}}},
    // Each row's budget 888 - 4 * (0 - 1) = 892: k from 223 down to 222.
    {"TwoMetersPerRow",
     1000,
     600,
     settings(1, 2),
     {strip(2), strip(2), strip(2), strip(2)},
     222,
     222,
     true,
     2,
     {2, 2},
     {{0, {54, 0, 444, 300}}, {1, {502, 0, 444, 300}}, {2, {54, 300, 444, 300}}, {3, {502, 300, 444, 300}}},
     {{0, 1, 950}, {2, 3, 950}}},
    // Row 0 is measured over entries 0 and 1 (one visible 2-channel strip: 446), row 1 over the
    // two 1-channel strips (444); placement fills rows with visible strips: 0 and 2, then 3.
    {"MetersPerRowMeasuresByIndexPlacesByVisibility",
     1000,
     600,
     settings(1, 2),
     {strip(2), strip(2, false), strip(1), strip(1)},
     444,
     444,
     true,
     2,
     {2, 2},
     {{0, {54, 0, 888, 300}}, {2, {946, 0, 444, 300}}, {3, {54, 300, 444, 300}}},
     {{0, 2, 1394}, {3, 3, 502}}},
    // One visible strip: width mode, one row, whatever the meters per row.
    {"SingleStripIgnoresMetersPerRow",
     1000,
     600,
     settings(3, 2),
     {strip(2), strip(2, false)},
     446,
     446,
     false,
     1,
     {1},
     {{0, {54, 0, 892, 600}}},
     {{0, 0, 950}}},
    {"NoRowsToDisplayGivesOneRow",
     1000,
     600,
     settings(0, 0),
     {strip(2), strip(2)},
     222,
     222,
     false,
     1,
     {2},
     {{0, {54, 0, 444, 600}}, {1, {502, 0, 444, 600}}},
     {{0, 1, 950}}},
    // The empty group takes 200 off S (692) and is placed 200 wide.
    {"EmptyGroupTakes200",
     1000,
     600,
     settings(1, 0),
     {strip(2), strip(2), group(0)},
     171,
     171,
     false,
     1,
     {3},
     {{0, {54, 0, 342, 600}}, {1, {400, 0, 342, 600}}, {2, {746, 0, 200, 600}}},
     {{0, 2, 950}}},
    // S = 92: ten 8-channel strips fit only at channel width 0, placed as 2.
    {"NarrowChannelPlacedAsTwo",
     200,
     600,
     settings(1, 0),
     std::vector<StripGeometry>(10, strip(8)),
     0,
     2,
     false,
     1,
     {10},
     {{0, {54, 0, 16, 600}}, {9, {234, 0, 16, 600}}},
     {{0, 9, 254}}},
    // The last list entry adds no gap: two 446-wide strips just fit one row of S = 892...
    {"LastEntryAddsNoGap",
     1000,
     600,
     settings(1, 0),
     {fixedStrip(446), fixedStrip(446)},
     446,
     446,
     false,
     1,
     {2},
     {{0, {54, 0, 446, 600}}, {1, {504, 0, 446, 600}}},
     {{0, 1, 954}}},
    // ...but behind them a hidden entry keeps the gap after the second, which then wraps.
    {"HiddenLastEntryKeepsGap",
     1000,
     600,
     settings(1, 0),
     {fixedStrip(446), fixedStrip(446), fixedStrip(446, false)},
     446,
     446,
     false,
     1,
     {1, 1},
     {{0, {54, 0, 446, 600}}, {1, {54, 600, 446, 600}}},
     {{0, 0, 504}, {1, 1, 504}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UniverseLayoutCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UniverseViewLayout, CompactBelow300Pixels)
{
    const std::vector<StripGeometry> entries{strip(2)};
    EXPECT_TRUE(compute(1000, 299, settings(1, 0), entries, 0).compact);
    EXPECT_FALSE(compute(1000, 300, settings(1, 0), entries, 0).compact);
}

TEST(UniverseViewLayout, MeasuresRunsOfStrips)
{
    const std::vector<StripGeometry> entries{strip(2), strip(2, false), strip(1), strip(2, false)};
    struct
    {
        size_t begin, end;
        int c;
        int expected;
    } cases[] = {
        {0, 4, 10, 20 + 4 + 10}, {0, 1, 223, 446}, {1, 2, 100, -4}, // hidden entries only
        {3, 4, 100, -4},         {2, 2, 100, 0},                    // empty range
    };
    for (const auto& c : cases)
        EXPECT_EQ(UniverseViewLayout::computeTotalWidthOfMeters(entries, c.begin, c.end, c.c, 4), c.expected)
            << c.begin << ".." << c.end;
}

TEST(UniverseViewLayout, PlugInStripsStartBelowTheGroupHeader)
{
    const std::vector<StripGeometry> entries{group(2), strip(2)};
    const auto r = compute(1000, 600, settings(1, 0), entries, 30);
    EXPECT_EQ(r.bounds[0].getY(), 0);
    EXPECT_EQ(r.bounds[0].getHeight(), 600);
    EXPECT_EQ(r.bounds[1].getY(), 30);
    EXPECT_EQ(r.bounds[1].getHeight(), 570);
}

TEST(UniverseViewLayout, NothingWithoutEntries)
{
    const auto r = compute(1000, 600, settings(1, 0), {}, 0);
    EXPECT_TRUE(r.bounds.empty());
    EXPECT_TRUE(r.placedRows.empty());
}

TEST(UniverseViewLayout, StripsOfFixedWidthThatNeverFitEndTheSearch)
{
    // Lowering the channel width cannot narrow these: the layout must still finish.
    const std::vector<StripGeometry> entries{fixedStrip(900), fixedStrip(900), fixedStrip(900)};
    const auto r = compute(1000, 600, settings(2, 0), entries, 0);
    EXPECT_EQ(r.rowSizes, (std::vector<int>{1, 1, 1}));
    const auto m = compute(100, 600, settings(1, 2), {group(0), group(0), group(0), group(0)}, 0);
    EXPECT_EQ(m.placedRows.size(), 2u);
}

TEST(UniverseViewLayout, ScaleColumnFollowsTheMeterOfTheRowEnd)
{
    const auto p =
        UniverseViewLayout::placeScale(950, 30, {0.0f, 30.5f, 444.0f, 569.5f}, {2.0f, 17.0f, 440.0f, 500.0f});
    EXPECT_EQ(p.bounds, Rectangle<int>(950, 60, 50, 570)); // 60.5 and 569.5 round to even
    EXPECT_EQ(p.barArea, Rectangle<float>(0.0f, 17.0f, 50.0f, 500.0f));
}
} // namespace

namespace
{
std::vector<StripGeometry> stereoStrips(int count)
{
    return std::vector<StripGeometry>(static_cast<size_t>(count), strip(2));
}

struct FloorCase
{
    const char* name;
    int rowsToDisplay;
    int metersPerRow;
    int maxChannelWidth;
    int strips;
    int channelWidth;
    std::vector<int> rowSizes;
    int contentWidth;
    // A strip of this many channels before the stereo ones (0: none).
    int wideChannels = 0;
};

class UniverseLayoutFloor : public ::testing::TestWithParam<FloorCase>
{
};
} // namespace

TEST_P(UniverseLayoutFloor, keepsChannelsReadable)
{
    const auto& c = GetParam();
    auto s = settings(c.rowsToDisplay, c.metersPerRow);
    s.maxChannelWidth = c.maxChannelWidth;
    s.minChannelWidth = 40;
    auto entries = stereoStrips(c.strips);
    if (c.wideChannels > 0)
        entries.insert(entries.begin(), strip(c.wideChannels));
    const auto r = compute(1280, 600, s, entries, 0);
    EXPECT_EQ(r.channelWidth, c.channelWidth);
    EXPECT_EQ(r.placedChannelWidth, c.channelWidth);
    EXPECT_EQ(r.rowSizes, c.rowSizes);
    EXPECT_EQ(r.contentWidth, c.contentWidth);
    EXPECT_EQ(r.contentHeight, 600);
    int widestRow = 0;
    for (const auto& row : r.placedRows)
        widestRow = std::max(widestRow, row.rightX + 50);
    EXPECT_EQ(widestRow, c.contentWidth);
    if (c.contentWidth <= 1280)
    {
        s.minChannelWidth = 0;
        EXPECT_EQ(compute(1280, 600, s, entries, 0).bounds, r.bounds)
            << "a floor that is not needed moved strips";
    }
}

// 130 stereo strips in a row of 1280 - 108 = 1172: the width of 4 (2 after the split) is
// raised to 40, strips of 80 plus a spacing from x = 54, then the right scale column of 50;
// two rows take half each; 40 per row keep their count; a maximum under the floor is kept.
// A 20-channel strip (800) before 20 stereo ones in two rows: the narrowest rows that take
// them, 800 and five, then fifteen. Six strips fit at 96 exactly as without the floor.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniverseLayoutFloor,
    ::testing::Values(FloorCase{"largeSessionOneRow", 1, 0, 2000, 130, 40, {130}, 54 + 130 * 84 + 50},
                      FloorCase{"largeSessionTwoRows", 2, 0, 2000, 130, 40, {65, 65}, 54 + 65 * 84 + 50},
                      FloorCase{"metersPerRow", 1, 40, 2000, 130, 40, {40, 40, 40, 40}, 54 + 40 * 84 + 50},
                      FloorCase{"maximumUnderTheFloor", 1, 0, 12, 130, 12, {130}, 54 + 130 * 28 + 50},
                      FloorCase{"wideStripFirst", 2, 0, 2000, 20, 40, {6, 15}, 54 + 15 * 84 + 50, 20},
                      FloorCase{"fits", 1, 0, 2000, 6, 96, {6}, 1280}),
    [](const auto& info) { return std::string(info.param.name); });
