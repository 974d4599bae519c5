/*
 * Turns strip geometry into rectangles in three stages: a row count, then one channel width with
 * the row sizes, then a placement from left to right. With a fixed count per row, the row that
 * needs the narrowest channels decides the width for the whole view; otherwise strips wrap
 * greedily and the width drops until they take few enough rows. Width searches start from space
 * divided by channels and step down by single pixels, because a strip's width need not follow its
 * channels exactly. No state is kept between calls, and hidden entries take no space but keep
 * their index.
 */
#include "bridge/views/UniverseViewLayout.h"

#include <algorithm>

using LayoutMath::rounded;

namespace UniverseViewLayout
{
namespace
{
int visibleCount(const std::vector<StripGeometry>& entries)
{
    int n = 0;
    for (const auto& e : entries)
        n += e.visible ? 1 : 0;
    return n;
}

// Whether one channel less narrows any visible entry of the range: lowering the channel
// width further could never make entries of fixed width fit.
bool canShrink(const std::vector<StripGeometry>& entries, size_t begin, size_t end, int c)
{
    for (size_t i = begin; i < end; ++i)
        if (entries[i].visible &&
            entries[i].widthFor(static_cast<float>(c - 1)) < entries[i].widthFor(static_cast<float>(c)))
            return true;
    return false;
}

// Lowers c one pixel at a time until the range measures at most `limit`.
int fitChannelWidth(const std::vector<StripGeometry>& entries, size_t begin, size_t end, int c, int limit,
                    int spacing)
{
    // The second condition ends the loop when only fixed widths remain, so the result can still
    // measure more than the limit; callers must not assume that it fits.
    while (computeTotalWidthOfMeters(entries, begin, end, c, spacing) > limit &&
           canShrink(entries, begin, end, c))
        --c;
    return c;
}

// Rows are cut here by entry index, hidden entries included: 7 entries at 3 per row give (7 + 2) /
// 3 = 3 rows, the last holding one. The smallest width found wins, since all rows share it.
int channelWidthMetersPerRow(const std::vector<StripGeometry>& entries, const Settings& s, int available)
{
    const int m = s.metersPerRow;
    const int n = static_cast<int>(entries.size());
    const int rowCount = (n + m - 1) / m;
    int cw = 2000;
    for (int r = 0; r < rowCount; ++r)
    {
        const int first = r * m;
        const int last = std::min(n - 1, first + m - 1);
        int ch = 0;
        int mem = 0;
        for (int i = first; i <= last; ++i)
        {
            const auto& e = entries[static_cast<size_t>(i)];
            if (!e.visible)
                continue;
            ch += e.channels;
            if (e.group)
                mem += e.members;
        }
        // A row whose strips are all hidden or have no channels would otherwise divide by zero
        // below.
        ch = std::max(ch, 1);
        int budget = std::max(available - s.spacing * (last - first), 0);
        budget = std::max(budget - s.spacing * (mem - 1), 0);
        const int k = fitChannelWidth(entries, static_cast<size_t>(first), static_cast<size_t>(last + 1),
                                      budget / ch, budget, s.spacing);
        cw = std::min({cw, k, s.maxChannelWidth});
    }
    return cw;
}

struct Split
{
    std::vector<int> sizes;
    // A visible entry alone was wider than a row.
    bool tooWide = false;
};

// Splits the entries into rows of the available width at channel width cw.
Split splitOnce(const std::vector<StripGeometry>& entries, int available, int spacing, int cw)
{
    // Greedy wrap. x carries the gap after the latest strip, hence the comparison with available +
    // gap. Four strips of 100 with gap 4 in 300 pixels: x runs 104, 208, 312, which exceeds 304,
    // so a row of 2 is closed and the third strip restarts x at 104; the fourth ends at 204,
    // giving sizes 2 and 2.
    const size_t n = entries.size();
    const int gap = n > 1 ? spacing : 0;
    Split split;
    int x = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float w = entries[i].widthFor(static_cast<float>(cw));
        if (entries[i].visible)
        {
            const int g = i + 1 == n ? 0 : gap;
            x = static_cast<int>(static_cast<float>(x) + (w + static_cast<float>(g)));
            ++count;
        }
        if (x > available + gap)
        {
            // The strip that overflowed belongs to the next row, so it is taken out of the count.
            // If nothing is left, it was alone, and the sizes gathered so far are incomplete:
            // callers check tooWide before using them.
            --count;
            if (count == 0)
            {
                split.tooWide = true;
                return split;
            }
            split.sizes.push_back(count);
            x = static_cast<int>(w + static_cast<float>(gap));
            count = 1;
        }
    }
    split.sizes.push_back(count);
    return split;
}

// Splits the entries into rows of the available width, narrowing the channels until they
// fit into `rows` rows. Returns the row sizes; cw is lowered as needed.
std::vector<int> splitRows(const std::vector<StripGeometry>& entries, int available, int rows, int spacing,
                           int& cw)
{
    for (;;)
    {
        auto split = splitOnce(entries, available, spacing, cw);
        if (!split.tooWide && static_cast<int>(split.sizes.size()) <= rows)
            return split.sizes;
        // Without this exit the loop would never end once narrowing has no effect. The sizes
        // returned then may number more than `rows`.
        if (!canShrink(entries, 0, entries.size(), cw))
        {
            // Only strips of fixed width are left too wide: one strip per row as they come.
            if (split.tooWide)
            {
                split.sizes.clear();
                for (const auto& e : entries)
                    if (e.visible)
                        split.sizes.push_back(1);
                if (split.sizes.empty())
                    split.sizes.push_back(0);
            }
            return split.sizes;
        }
        --cw;
    }
}

// At the readable floor the channel width stays and the rows grow instead: the narrowest
// row width from the available one up that takes the entries into `rows` rows.
std::vector<int> splitRowsAtFloor(const std::vector<StripGeometry>& entries, int available, int rows,
                                  int spacing, int cw)
{
    // The search starts at the largest of three lower bounds. Four strips of 100, spacing 4, 3
    // rows and 150 available: total is 412, a third of it 137, the widest strip 104, so it starts
    // at 150. That gives four rows, and so does each step up to 198; at 202 the last two strips
    // share a row and the sizes are 1, 1, 2.
    const int total = computeTotalWidthOfMeters(entries, 0, entries.size(), cw, spacing);
    int widest = 1;
    for (const auto& e : entries)
        if (e.visible)
            widest = std::max(widest, static_cast<int>(e.widthFor(static_cast<float>(cw))) + spacing);
    // Steps of one spacing: a step of a whole strip could skip the split into `rows` rows.
    for (int rowWidth = std::max({available, total / std::max(rows, 1), widest});;
         rowWidth += std::max(spacing, 1))
    {
        auto split = splitOnce(entries, rowWidth, spacing, cw);
        if (!split.tooWide && static_cast<int>(split.sizes.size()) <= rows)
            return split.sizes;
    }
}
} // namespace

int computeTotalWidthOfMeters(const std::vector<StripGeometry>& entries, size_t begin, size_t end, int c,
                              int spacing)
{
    // The sum is cut to whole pixels after each strip, as in the placement. Each strip brings one
    // spacing and the surplus one comes off at the end: three strips of 100 with spacing 4 give
    // 312 - 4 = 308.
    int t = 0;
    for (size_t i = begin; i < end; ++i)
        if (entries[i].visible)
            t = static_cast<int>(static_cast<float>(t) +
                                 (static_cast<float>(spacing) + entries[i].widthFor(static_cast<float>(c))));
    if (end > begin)
        t = t - spacing;
    return t;
}

Result compute(int width, int height, const Settings& s, const std::vector<StripGeometry>& entries,
               int groupHeaderHeight)
{
    Result r;
    if (entries.empty())
        return r;
    r.compact = height < 300;
    const int n = visibleCount(entries);

    // Rows and mode.
    int rows = std::min(s.rowsToDisplay, n);
    // A single visible strip ignores the fixed count and is sized by width instead. The count here
    // uses visible strips only, unlike the row sizes assigned further down.
    if (n != 1 && s.metersPerRow >= 1)
    {
        rows = (n + s.metersPerRow - 1) / s.metersPerRow;
        r.metersPerRowMode = true;
    }
    rows = std::max(rows, 1);
    r.rows = rows;

    // Available width of a row.
    int available = width - 100 - 2 * s.spacing;
    for (const auto& e : entries)
        if (e.visible && e.group && e.channels <= 0)
            available -= e.widthWithNoMeters;
    available = std::max(available, 10);

    int cw;
    if (r.metersPerRowMode)
    {
        const int all = static_cast<int>(entries.size());
        r.rowSizes.assign(static_cast<size_t>((all + s.metersPerRow - 1) / s.metersPerRow), s.metersPerRow);
        cw = channelWidthMetersPerRow(entries, s, available);
        if (s.minChannelWidth > 0)
            cw = std::max(cw, std::min(s.minChannelWidth, s.maxChannelWidth));
    }
    else
    {
        // All rows are first treated as one long strip: 800 available in 2 rows with 16 channels
        // starts at 1600 / 16 = 100. Wrapping wastes space at row ends, so splitRows may lower cw
        // further.
        const int total = available * rows;
        int channels = 0;
        for (const auto& e : entries)
            if (e.visible)
                channels += e.channels;
        channels = std::max(channels, 1);
        const int c = fitChannelWidth(entries, 0, entries.size(), total / channels, total, s.spacing);
        cw = std::min(c, s.maxChannelWidth);
        r.rowSizes = splitRows(entries, available, rows, s.spacing, cw);
        // The floor is tested only after splitRows has lowered cw, and the sizes found for the
        // narrower channels are replaced, as they no longer match the wider strips.
        const int floor = std::min(s.minChannelWidth, s.maxChannelWidth);
        if (s.minChannelWidth > 0 && cw < floor)
        {
            cw = floor;
            r.rowSizes = splitRowsAtFloor(entries, available, rows, s.spacing, cw);
        }
    }
    r.channelWidth = cw;

    // Placement.
    const int cwp = std::max(cw, 2);
    r.placedChannelWidth = cwp;
    // The divisor is at least 1, because rows is and the row sizes are never empty here.
    r.rowHeight = height / std::min(static_cast<int>(r.rowSizes.size()), rows);
    r.bounds.assign(entries.size(), {});
    int x = 50;
    int y = 0;
    size_t row = 0;
    int inRow = 0;
    int placed = 0;
    Row current;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        if (!e.visible)
            continue;
        // A row is opened by its first visible strip, so hidden entries never become its first or
        // last.
        if (inRow == 0)
        {
            x = static_cast<int>(static_cast<float>(x + s.spacing));
            current = Row{};
            current.first = static_cast<int>(i);
        }
        float w = e.widthFor(static_cast<float>(cwp));
        if (e.group)
        {
            // A group that measures nothing still gets its fixed width, so that it stays visible.
            if (w == 0.0f)
                w = static_cast<float>(e.widthWithNoMeters);
            r.bounds[i] = {x, y, static_cast<int>(w), r.rowHeight};
        }
        else
            r.bounds[i] = {x, y + groupHeaderHeight, static_cast<int>(w), r.rowHeight - groupHeaderHeight};
        // x moves past the strip and one spacing, so at the end of a row it is where the right
        // scale column stands. One strip of 100 with spacing 4 starts at 54 and leaves x at 158;
        // the content then reaches 208.
        x = static_cast<int>(static_cast<float>(x) + (w + static_cast<float>(s.spacing)));
        ++inRow;
        ++placed;
        const int size = row < r.rowSizes.size() ? r.rowSizes[row] : 0;
        // The last visible strip closes its row even when that row is not full.
        if (inRow == size || placed == n)
        {
            current.last = static_cast<int>(i);
            current.rightX = x;
            r.contentWidth = std::max(r.contentWidth, x + 50);
            r.placedRows.push_back(current);
            ++row;
            y += r.rowHeight;
            x = 50;
            inRow = 0;
        }
    }
    r.contentHeight = height;
    return r;
}

ScalePlacement placeScale(int x, int entryY, const juce::Rectangle<float>& meter,
                          const juce::Rectangle<float>& bar)
{
    // The column takes the meter's height and vertical position in the view, while barArea keeps
    // the bar's own y, relative to the column's top.
    ScalePlacement p;
    p.bounds = {x, rounded(static_cast<float>(entryY) + meter.getY()), 50, rounded(meter.getHeight())};
    p.barArea = {0.0f, bar.getY(), 50.0f, bar.getHeight()};
    return p;
}
} // namespace UniverseViewLayout
