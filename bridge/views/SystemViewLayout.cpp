/*
 * Computes where the system view puts its system columns and dB scales, without touching a
 * component. compute() prepares one slot per column and hands over to one of two arrangements: a
 * row for each shown system, or all of them in a single row. Both subtract scales, gaps and empty
 * groups from the width, divide the rest by a channel count, clamp that channel width and then
 * place the columns. Hidden columns keep their slot, so result indices match input indices.
 */
#include "bridge/views/SystemViewLayout.h"

#include <algorithm>

using LayoutMath::rounded;

namespace SystemViewLayout
{
namespace
{
// The maximum wins over the floor: a minimum of 12 with a maximum of 8 gives 8.
int readableFloor(const Settings& s)
{
    return std::min(s.minChannelWidth, s.maxChannelWidth);
}

// An empty group takes its own width plus one gap: two groups 400 wide together, with spacing 4,
// cost 408.
int emptyGroupCost(const Column& c, int spacing)
{
    const auto e = DeviceColumnLayout::emptyGroups(c.strips);
    return e.width + e.count * spacing;
}

// The shown system with the most channels sets one channel width for every row; on a tie the
// earlier column counts as the widest.
void oneSystemPerRow(int width, int height, const Settings& s, const std::vector<Column>& columns, Result& r)
{
    int visible = 0;
    int widest = -1;
    int widestChannels = 0;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        if (!columns[i].visible)
            continue;
        ++visible;
        const int ch = DeviceColumnLayout::visibleChannels(columns[i].strips);
        if (ch >= 1 && ch > widestChannels)
        {
            widest = static_cast<int>(i);
            widestChannels = ch;
        }
    }
    const int rows = std::max(visible, 1);
    r.paired = false;

    // The 100 pixels are two scale columns of 50. With width 1000, spacing 4 and eight one-channel
    // strips without spacers or empty groups, 1000 - 100 - 8 - 28 leaves 864, so 108 per channel.
    int budget = (width - 100) - 2 * s.spacing;
    if (widest >= 0)
    {
        const auto& strips = columns[static_cast<size_t>(widest)].strips;
        budget -= (DeviceColumnLayout::stripCount(strips) - 1) * s.spacing;
        budget -= 5 * DeviceColumnLayout::channelSpacers(strips);
    }
    for (const auto& c : columns)
        budget -= emptyGroupCost(c, s.spacing);
    const int channels = std::max(widestChannels, 1);

    int cw = budget / channels;
    if (cw <= 1)
    {
        cw = static_cast<int>((budget - 60) / static_cast<double>(channels));
        r.scaleWidth = 30.0f;
    }
    else
        r.scaleWidth = 50.0f;
    cw = std::min(cw, s.maxChannelWidth);
    // Where the floor applies the wide scales come back, and the row may reach past the view.
    if (s.minChannelWidth > 0 && cw < readableFloor(s))
    {
        cw = readableFloor(s);
        r.scaleWidth = 50.0f;
    }
    r.channelWidth = cw;
    r.rowHeight = std::max(height / rows, s.minRowHeight);
    r.contentHeight = rows * r.rowHeight;
    const int x0 = static_cast<int>(static_cast<float>(s.spacing) + r.scaleWidth);

    // Row n owns scales 2n (left, at x 0) and 2n + 1 (right of its column), both anchored to that
    // row's system.
    r.scales.assign(static_cast<size_t>(2 * rows), Scale{});
    int row = 0;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        if (!columns[i].visible)
            continue;
        r.widths[i] = DeviceColumnLayout::forChannelWidth(columns[i].strips, cw, s.spacing);
        const auto bounds = juce::Rectangle<int>(x0, row * r.rowHeight, r.widths[i].columnWidth, r.rowHeight);
        r.columnBounds[i] = bounds;
        r.scales[static_cast<size_t>(2 * row)] = {0, static_cast<int>(i)};
        r.scales[static_cast<size_t>(2 * row + 1)] = {rounded(bounds.getRight() + s.spacing),
                                                      static_cast<int>(i)};
        r.contentWidth = std::max(
            r.contentWidth, static_cast<int>(r.scales[static_cast<size_t>(2 * row + 1)].x + r.scaleWidth));
        ++row;
    }
}

void oneRow(int width, int height, const Settings& s, const std::vector<Column>& columns, Result& r)
{
    // A scale column stands beside each shown system that has meters: a system without any
    // (offline, its plug-ins gone) would otherwise put a second scale next to the last one.
    int channels = 0;
    int metered = 0;
    for (const auto& c : columns)
        if (c.visible)
        {
            const int n = DeviceColumnLayout::visibleChannels(c.strips);
            metered += n > 0 ? 1 : 0;
            channels += n;
        }
    channels = std::max(channels, 1);
    // One scale at the left plus one after each system with meters, and two at the least: three
    // metered systems give 4, none gives 2.
    const int k0 = std::max(metered, 1) + 1;

    int budget = (width - 50 * k0) - 2 * s.spacing;
    for (const auto& c : columns)
    {
        budget -= (DeviceColumnLayout::stripCount(c.strips) - 1) * s.spacing;
        budget -= 5 * DeviceColumnLayout::channelSpacers(c.strips);
    }
    for (const auto& c : columns)
        budget -= emptyGroupCost(c, s.spacing);

    int cw = budget / channels;
    if (s.minChannelWidth > 0)
        cw = std::max(cw, readableFloor(s));
    int scaleCount;
    // Below two pixels per channel only the two outer scales stay, 30 pixels wide.
    if (cw >= 2)
    {
        r.scaleWidth = 50.0f;
        scaleCount = k0;
    }
    else
    {
        r.scaleWidth = 30.0f;
        scaleCount = 2;
    }
    cw = std::min(cw, s.maxChannelWidth);
    r.channelWidth = cw;
    r.rowHeight = height;
    r.paired = true;

    int x = static_cast<int>(static_cast<float>(s.spacing) + r.scaleWidth);
    r.scales.assign(static_cast<size_t>(scaleCount), Scale{});
    int j = 0;
    int lastMeteredRight = -1;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        if (!columns[i].visible)
            continue;
        r.widths[i] = DeviceColumnLayout::forChannelWidth(columns[i].strips, cw, s.spacing);
        r.columnBounds[i] = {x, 0, r.widths[i].columnWidth, height};
        x += r.widths[i].columnWidth;
        if (DeviceColumnLayout::visibleChannels(columns[i].strips) == 0)
            continue;
        lastMeteredRight = r.columnBounds[i].getRight();
        ++j;
        // Between two systems stands the scale column that follows the j-th one.
        if (scaleCount >= 3 && j < scaleCount)
            r.scales[static_cast<size_t>(j)].x = rounded(r.columnBounds[i].getRight());
        // Leaves room for the scale just placed; with only the outer two, the next system starts
        // right at this one's edge.
        if (scaleCount >= 3)
            x = static_cast<int>(static_cast<float>(x) + r.scaleWidth);
    }
    int lastX = scaleCount == 2 ? x : static_cast<int>(static_cast<float>(x) - r.scaleWidth);
    if (lastMeteredRight >= 0)
        lastX = lastMeteredRight; // the last scale follows the last system with meters
    r.scales.front().x = 0;
    r.scales.back().x = rounded(lastX + s.spacing);
    r.contentWidth = static_cast<int>(static_cast<float>(r.scales.back().x) + r.scaleWidth);
    r.contentHeight = height;
}
} // namespace

Result compute(int width, int height, const Settings& settings, const std::vector<Column>& columns)
{
    Result r;
    if (columns.empty())
        return r;
    r.compact = height < 300;
    r.columnBounds.assign(columns.size(), {});
    r.widths.assign(columns.size(), {});
    if (settings.oneSystemPerRow)
        oneSystemPerRow(width, height, settings, columns, r);
    else
        oneRow(width, height, settings, columns, r);
    return r;
}

// An empty list gives -1, which the result uses for no column.
int chooseMeterColumn(const std::vector<float>& firstBarWidths)
{
    for (size_t i = 0; i < firstBarWidths.size(); ++i)
        if (firstBarWidths[i] != 0.0f)
            return static_cast<int>(i);
    return static_cast<int>(firstBarWidths.size()) - 1;
}

// The bounds are rounded to whole pixels while the bar area stays fractional; it starts at x 0
// because it is relative to the scale itself.
ScalePlacement placeScale(float x, float scaleWidth, float meterY, float meterHeight,
                          const juce::Rectangle<float>& bar)
{
    ScalePlacement p;
    p.bounds = {rounded(x), rounded(meterY), rounded(scaleWidth), rounded(meterHeight)};
    p.barArea = {0.0f, bar.getY(), scaleWidth, bar.getHeight()};
    return p;
}
} // namespace SystemViewLayout
