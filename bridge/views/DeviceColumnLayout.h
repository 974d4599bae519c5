#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "bridge/views/StripGeometry.h"

// The geometry of one system column (its strips side by side under a name header), as pure
// computation over its strips; DeviceComponent applies the results and the system view's
// layout reads the counts.
namespace DeviceColumnLayout
{
// The extra gaps a meter of this many channels draws between its channel groups.
int spacersFor(int channels);

// Channels of the visible strips (a group strip: of its members).
int visibleChannels(const std::vector<StripGeometry>& strips);
// Sum of the spacers of the visible strips (a group strip: of its members' total).
int channelSpacers(const std::vector<StripGeometry>& strips);
// Visible strips, a visible group strip counting its member strips.
int stripCount(const std::vector<StripGeometry>& strips);

// The visible group strips whose members have no channel: their total width when shown
// without meters and their number.
struct EmptyGroups
{
    int width = 0;
    int count = 0;
};
EmptyGroups emptyGroups(const std::vector<StripGeometry>& strips);

// Horizontal placement for one channel width: x and width per strip (hidden strips keep
// theirs, reported as -1), and the column's width.
struct Widths
{
    std::vector<int> x;
    std::vector<int> width;
    // Group strips with member channels take the channel width.
    std::vector<bool> takesChannelWidth;
    int columnWidth = 0;
};
Widths forChannelWidth(const std::vector<StripGeometry>& strips, int channelWidth, int spacing);

// Vertical placement for a column height.
struct Heights
{
    bool headerShown = true;
    juce::Rectangle<int> header; // x and width are the column's
    int pluginY = 0;
    int pluginHeight = 0;
    int groupY = 0;
    int groupHeight = 0;
};
// groupHeaderHeight: the header height of the last visible group strip, 0 without one.
Heights forTotalHeight(int height, int columnWidth, bool compact, int groupHeaderHeight);

// The column's name header height for a column height.
int headerHeightFor(int height);
} // namespace DeviceColumnLayout
