/*
 * Turns strip geometry into pixel positions for one column. Hidden strips count for nothing in the
 * sums and get no place, but keep their index in the results, so entry i of a result belongs to
 * strip i. Nothing is stored between calls: the caller measures its strips, calls the functions
 * and applies what they return.
 */
#include "bridge/views/DeviceColumnLayout.h"

#include <algorithm>

namespace DeviceColumnLayout
{
int spacersFor(int channels)
{
    switch (channels)
    {
    case 6:
        return 2;
    case 8:
        return 3;
    case 10:
        return 4;
    default:
        return 0;
    }
}

int visibleChannels(const std::vector<StripGeometry>& strips)
{
    int total = 0;
    for (const auto& s : strips)
        if (s.visible)
            total += s.channels;
    return total;
}

int channelSpacers(const std::vector<StripGeometry>& strips)
{
    int total = 0;
    for (const auto& s : strips)
        if (s.visible)
            total += spacersFor(s.channels);
    return total;
}

int stripCount(const std::vector<StripGeometry>& strips)
{
    int n = 0;
    for (const auto& s : strips)
        if (s.visible)
            n += s.group ? s.members : 1;
    return n;
}

EmptyGroups emptyGroups(const std::vector<StripGeometry>& strips)
{
    EmptyGroups e;
    for (const auto& s : strips)
        if (s.visible && s.group && s.channels <= 0)
        {
            e.width += s.widthWithNoMeters;
            ++e.count;
        }
    return e;
}

Widths forChannelWidth(const std::vector<StripGeometry>& strips, int channelWidth, int spacing)
{
    Widths out;
    out.x.assign(strips.size(), -1);
    out.width.assign(strips.size(), -1);
    out.takesChannelWidth.assign(strips.size(), false);
    int shown = 0;
    for (const auto& s : strips)
        shown += s.visible ? 1 : 0;
    // A single visible strip gets no gap. With two strips 50.6 wide and spacing 4, the second
    // starts at 54 (54.6 cut to an int) and the column is 104 wide.
    const int gap = shown > 1 ? spacing : 0;
    int x = 0;
    for (size_t i = 0; i < strips.size(); ++i)
    {
        const auto& s = strips[i];
        if (!s.visible)
            continue;
        float w;
        if (s.group && s.channels <= 0)
            w = static_cast<float>(s.widthWithNoMeters);
        else
        {
            out.takesChannelWidth[i] = s.group;
            w = s.widthFor(static_cast<float>(channelWidth));
        }
        out.x[i] = x;
        out.width[i] = static_cast<int>(w);
        const int g = i + 1 == strips.size() ? 0 : gap;
        x = static_cast<int>(static_cast<float>(x) + w + static_cast<float>(g));
    }
    out.columnWidth = std::max(x, 0);
    return out;
}

int headerHeightFor(int height)
{
    // The header takes 2% of the height but never less than 30: height 1000 gives 30, height 2000
    // gives 40.
    const int h = std::max(30, static_cast<int>(height * 0.02));
    return h > 0 ? h : 0;
}

Heights forTotalHeight(int height, int columnWidth, bool compact, int groupHeaderHeight)
{
    Heights out;
    out.headerShown = !compact;
    const int hh = headerHeightFor(height);
    out.header = {0, 20, columnWidth, hh};
    // Height 1000 with the header shown puts top at 20 + 30 + 20 = 70. With a group header of 24,
    // groups get 70 and 930, plug-ins 94 and 906, so both end at 1000.
    const int top = compact ? 0 : out.header.getBottom() + 20;
    out.pluginY = top + groupHeaderHeight;
    out.pluginHeight = height - top - groupHeaderHeight;
    out.groupY = top;
    out.groupHeight = height - top;
    return out;
}
} // namespace DeviceColumnLayout
