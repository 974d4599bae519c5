#include <gtest/gtest.h>

#include "bridge/views/SystemViewLayout.h"

namespace
{
using juce::Rectangle;
using SystemViewLayout::Column;
using SystemViewLayout::compute;
using SystemViewLayout::Settings;

StripGeometry strip(int channels, bool visible = true)
{
    StripGeometry s;
    s.visible = visible;
    s.channels = channels;
    s.meterWidth = [channels](float c) { return static_cast<float>(channels) * c; };
    return s;
}

// A group strip of 2-channel members with 4 pixels between them.
StripGeometry group(int members)
{
    StripGeometry g;
    g.group = true;
    g.members = members;
    g.channels = 2 * members;
    g.meterWidth = [members](float c)
    { return members == 0 ? 0.0f : members * 2.0f * c + static_cast<float>((members - 1) * 4); };
    return g;
}

Column column(std::vector<StripGeometry> strips, bool visible = true)
{
    return Column{visible, std::move(strips)};
}

Settings settings(bool perRow, int maxChannelWidth = 2000)
{
    return Settings{4, perRow, maxChannelWidth};
}

struct Case
{
    const char* name;
    int width;
    int height;
    Settings settings;
    std::vector<Column> columns;
    int channelWidth;
    float scaleWidth;
    bool paired;
    std::vector<int> scaleX;
    // Empty for hidden columns.
    std::vector<Rectangle<int>> columnBounds;
};

class SystemLayoutCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(SystemLayoutCases, PlacesSystemsAndScales)
{
    const Case& c = GetParam();
    const auto r = compute(c.width, c.height, c.settings, c.columns);
    EXPECT_EQ(r.channelWidth, c.channelWidth);
    EXPECT_EQ(r.scaleWidth, c.scaleWidth);
    EXPECT_EQ(r.paired, c.paired);
    std::vector<int> xs;
    for (const auto& s : r.scales)
        xs.push_back(s.x);
    EXPECT_EQ(xs, c.scaleX);
    EXPECT_EQ(r.columnBounds, c.columnBounds);
}

const Case kCases[] = {
    // k0 = 3, budget = 850 - 8 - 4 = 838, 6 channels.
    {"OneRowTwoSystems",
     1000,
     600,
     settings(false),
     {column({strip(2)}), column({strip(2), strip(2)})},
     139,
     50.0f,
     true,
     {0, 332, 946},
     {{54, 0, 278, 600}, {382, 0, 560, 600}}},
    // The second system is offline (no plug-ins): no scale of its own. k0 = 2, budget =
    // 900 - 8 + 4 (the empty column's missing strip gap), 2 channels.
    {"OneRowOfflineSystemGetsNoScale",
     1000,
     600,
     settings(false),
     {column({strip(2)}), column({})},
     448,
     50.0f,
     true,
     {0, 954},
     {{54, 0, 896, 600}, {950, 0, 0, 600}}},
    // Between two metered systems, an offline one takes no scale either.
    {"OneRowOfflineSystemBetweenTwo",
     1000,
     600,
     settings(false),
     {column({strip(2)}), column({}), column({strip(2)})},
     211,
     50.0f,
     true,
     {0, 476, 952},
     {{54, 0, 422, 600}, {526, 0, 0, 600}, {526, 0, 422, 600}}},
    // budget 12 for 16 channels: channel width 0, two 30-pixel scales at the ends only.
    {"OneRowChannelWidthZero",
     200,
     600,
     settings(false),
     {column({strip(8)}), column({strip(8)})},
     0,
     30.0f,
     true,
     {0, 38},
     {{34, 0, 0, 600}, {34, 0, 0, 600}}},
    {"OneRowChannelWidthOne",
     215,
     600,
     settings(false),
     {column({strip(8)}), column({strip(8)})},
     1,
     30.0f,
     true,
     {0, 54},
     {{34, 0, 8, 600}, {42, 0, 8, 600}}},
    // Rows of 300 pixels; each row's left scale at 0, the right one at the system's right
    // edge plus the spacing.
    {"OneSystemPerRowThreeSystems",
     1000,
     900,
     settings(true),
     {column({strip(2)}), column({strip(2)}), column({strip(2)})},
     446,
     50.0f,
     false,
     {0, 950, 0, 950, 0, 950},
     {{54, 0, 892, 300}, {54, 300, 892, 300}, {54, 600, 892, 300}}},
    // No visible channel anywhere: the channel width is the whole budget.
    {"OneSystemPerRowNoChannels",
     1000,
     600,
     settings(true),
     {column({strip(2, false)}), column({})},
     892,
     50.0f,
     false,
     {0, 58, 0, 58},
     {{54, 0, 0, 300}, {54, 300, 0, 300}}},
    // The hidden system still pays its strip gap (4) and the 6-channel strip's spacers (10).
    {"HiddenSystemStillDeducts",
     1000,
     600,
     settings(false),
     {column({strip(2)}), column({strip(6), strip(2)}, false)},
     439,
     50.0f,
     true,
     {0, 936},
     {{54, 0, 878, 600}, {}}},
    // Zoom: one strip left; a hidden system without visible strips gives one gap back
    // (n - 1 = -1) and the channel width stops at MaxMeterBarWidth.
    {"ZoomGrowsToMaxMeterBarWidth",
     1000,
     600,
     settings(false, 100),
     {column({strip(2), strip(8, false)}), column({strip(2, false)}, false)},
     100,
     50.0f,
     true,
     {0, 258},
     {{54, 0, 200, 600}, {}}},
    // A 10-channel strip costs 20 pixels of spacers: 872 / 10.
    {"TenChannelSpacers",
     1000,
     600,
     settings(true),
     {column({strip(10)})},
     87,
     50.0f,
     false,
     {0, 928},
     {{54, 0, 870, 600}}},
    // The empty group costs 200 + one spacing and is 200 wide in its column.
    {"EmptyGroupCost",
     1000,
     600,
     settings(false),
     {column({strip(2), group(0)})},
     344,
     50.0f,
     true,
     {0, 950},
     {{54, 0, 892, 600}}},
    // Budget -3: the channel width is (-3 - 60) / 8 truncated, with 30-pixel scales.
    {"OneSystemPerRowTooNarrow",
     120,
     600,
     settings(true),
     {column({strip(8)})},
     -7,
     30.0f,
     false,
     {0, 38},
     {{34, 0, 0, 600}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SystemLayoutCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemViewLayout, CompactBelow300PixelsOfTheWholeView)
{
    const std::vector<Column> three{column({strip(2)}), column({strip(2)}), column({strip(2)})};
    EXPECT_TRUE(compute(1000, 299, settings(false), three).compact);
    EXPECT_FALSE(compute(1000, 300, settings(false), three).compact);
    // Rows of 200 pixels, but the view is 600 high.
    const auto perRow = compute(1000, 600, settings(true), three);
    EXPECT_EQ(perRow.rowHeight, 200);
    EXPECT_FALSE(perRow.compact);
}

TEST(SystemViewLayout, NothingWithoutSystems)
{
    const auto r = compute(1000, 600, settings(false), {});
    EXPECT_TRUE(r.scales.empty());
    EXPECT_TRUE(r.columnBounds.empty());
}

TEST(SystemViewLayout, SpacersPerChannelCount)
{
    const std::pair<int, int> table[] = {{1, 0}, {2, 0}, {6, 2}, {7, 0}, {8, 3}, {9, 0}, {10, 4}, {16, 0}};
    for (const auto& [channels, spacers] : table)
        EXPECT_EQ(DeviceColumnLayout::spacersFor(channels), spacers) << channels;
}

TEST(SystemViewLayout, ColumnCountsGroupMembers)
{
    const std::vector<StripGeometry> strips{strip(2), strip(6, false), group(3), group(0), strip(1)};
    EXPECT_EQ(DeviceColumnLayout::visibleChannels(strips), 2 + 6 + 1);
    EXPECT_EQ(DeviceColumnLayout::channelSpacers(strips), 2); // the group's 6 member channels
    EXPECT_EQ(DeviceColumnLayout::stripCount(strips), 1 + 3 + 0 + 1);
    const auto e = DeviceColumnLayout::emptyGroups(strips);
    EXPECT_EQ(e.width, 200);
    EXPECT_EQ(e.count, 1);
}

TEST(SystemViewLayout, ColumnWidthsKeepTheGapOfAHiddenLastStrip)
{
    struct
    {
        const char* name;
        std::vector<StripGeometry> strips;
        int columnWidth;
    } cases[] = {
        {"none", {}, 0},
        {"single strip, no gap", {strip(2)}, 20},
        {"gap between", {strip(2), strip(2)}, 44},
        {"hidden last keeps trailing gap", {strip(2), strip(2), strip(2, false)}, 48},
        {"empty group is 200", {group(0), strip(1)}, 214},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceColumnLayout::forChannelWidth(c.strips, 10, 4).columnWidth, c.columnWidth) << c.name;

    const auto w = DeviceColumnLayout::forChannelWidth({group(2), strip(2, false), group(0)}, 10, 4);
    EXPECT_EQ(w.x, (std::vector<int>{0, -1, 48}));
    EXPECT_EQ(w.width, (std::vector<int>{44, -1, 200}));
    EXPECT_EQ(w.takesChannelWidth, (std::vector<bool>{true, false, false}));
}

TEST(SystemViewLayout, ColumnHeights)
{
    struct
    {
        int height;
        bool compact;
        int groupHeader;
        Rectangle<int> header;
        int pluginY, pluginH, groupY, groupH;
    } cases[] = {
        {360, false, 0, {0, 20, 100, 30}, 70, 290, 70, 290},
        {2000, false, 0, {0, 20, 100, 40}, 80, 1920, 80, 1920},
        {360, false, 30, {0, 20, 100, 30}, 100, 260, 70, 290},
        {200, true, 30, {0, 20, 100, 30}, 30, 170, 0, 200},
    };
    for (const auto& c : cases)
    {
        const auto h = DeviceColumnLayout::forTotalHeight(c.height, 100, c.compact, c.groupHeader);
        EXPECT_EQ(h.headerShown, !c.compact);
        EXPECT_EQ(h.header, c.header) << c.height;
        EXPECT_EQ(h.pluginY, c.pluginY) << c.height;
        EXPECT_EQ(h.pluginHeight, c.pluginH) << c.height;
        EXPECT_EQ(h.groupY, c.groupY) << c.height;
        EXPECT_EQ(h.groupHeight, c.groupH) << c.height;
    }
}

TEST(SystemViewLayout, ScalesFollowTheFirstColumnWithBars)
{
    EXPECT_EQ(SystemViewLayout::chooseMeterColumn({0.0f, 12.0f, 20.0f}), 1);
    EXPECT_EQ(SystemViewLayout::chooseMeterColumn({0.0f, 0.0f}), 1);
    const auto p = SystemViewLayout::placeScale(332.0f, 50.0f, 100.5f, 480.5f, {3.0f, 18.0f, 200.0f, 400.0f});
    EXPECT_EQ(p.bounds, Rectangle<int>(332, 100, 50, 480));
    EXPECT_EQ(p.barArea, Rectangle<float>(0.0f, 18.0f, 50.0f, 400.0f));
}
} // namespace

namespace
{
// The floors that keep meters readable, and the content they make reach past the view.
struct FloorCase
{
    const char* name;
    int width;
    int height;
    bool perRow;
    int maxChannelWidth;
    std::vector<Column> columns;
    int channelWidth;
    int rowHeight;
    int contentWidth;
    int contentHeight;
};

std::vector<Column> stereoSystems(std::vector<int> instances)
{
    std::vector<Column> out;
    for (const int n : instances)
        out.push_back(column(std::vector<StripGeometry>(static_cast<size_t>(n), strip(2))));
    return out;
}

class SystemLayoutFloors : public ::testing::TestWithParam<FloorCase>
{
};
} // namespace

TEST_P(SystemLayoutFloors, keepChannelsAndRowsReadable)
{
    const auto& c = GetParam();
    Settings s{4, c.perRow, c.maxChannelWidth, 40, 320};
    const auto r = compute(c.width, c.height, s, c.columns);
    EXPECT_EQ(r.channelWidth, c.channelWidth);
    EXPECT_EQ(r.rowHeight, c.rowHeight);
    EXPECT_EQ(r.contentWidth, c.contentWidth);
    EXPECT_EQ(r.contentHeight, c.contentHeight);
    EXPECT_EQ(r.scaleWidth, 50.0f);
}

// 128 stereo instances beside one: the shared width of 1 (0 for more) is raised to 40; the
// columns are 128 x 80 + 127 x 4 = 10748 and 80 wide, with scale columns of 50 before, between
// and after them (one spacing before the last). Ten systems per row in 800 pixels: rows of
// 320, not 80, and as wide as the view. Where everything fits, the floors change nothing; a
// maximum channel width under the floor is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemLayoutFloors,
    ::testing::Values(FloorCase{"largeBesideSmall", 1920, 600, false, 2000, stereoSystems({128, 1}), 40, 600,
                                54 + 10748 + 50 + 80 + 4 + 50, 600},
                      FloorCase{"tenPerRow", 1280, 800, true, 2000,
                                stereoSystems({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), 194, 320,
                                54 + 3 * 388 + 2 * 4 + 4 + 50, 3200},
                      FloorCase{"fits", 1000, 600, false, 2000, stereoSystems({1, 2}), 139, 600,
                                54 + 278 + 50 + 560 + 4 + 50, 600},
                      FloorCase{"maximumUnderTheFloor", 1920, 600, false, 12, stereoSystems({128, 1}), 12,
                                600, 54 + 128 * 28 - 4 + 50 + 24 + 4 + 50, 600}),
    [](const auto& info) { return std::string(info.param.name); });
