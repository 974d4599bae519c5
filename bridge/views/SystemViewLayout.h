#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "bridge/views/DeviceColumnLayout.h"

// The placement of the system view (system columns side by side, or one per row, with dB
// scale columns beside them) as pure computation: DeviceMeterViewComponent gathers the
// columns' strips and visibility, applies the result, and then finishes the scale columns
// from the meter areas of the placed strips.
namespace SystemViewLayout
{
struct Column
{
    // Shown by the system's visibility and the zoom.
    bool visible = true;
    std::vector<StripGeometry> strips;
};

struct Settings
{
    int spacing = 4;
    bool oneSystemPerRow = false;
    int maxChannelWidth = 2000;
    // Floors that keep meters readable where the space is short (0: none): a channel is never
    // narrower (unless the maximum channel width is), a row of one-system-per-row never lower.
    // What does not fit then reaches past the view, which scrolls (content size below).
    int minChannelWidth = 0;
    int minRowHeight = 0;
};

struct Scale
{
    int x = 0;
    // The column whose meter gives the scale its height, -1 for none (one-row mode: all
    // scales share the meter column of the result).
    int anchorColumn = -1;
};

struct Result
{
    bool compact = false;
    int channelWidth = 0;
    float scaleWidth = 50.0f;
    // Scale columns and how their labels are justified: paired (one row) or not.
    bool paired = true;
    std::vector<Scale> scales;
    // Per column: bounds when shown (hidden columns get an empty rectangle) and the
    // horizontal placement of its strips.
    std::vector<juce::Rectangle<int>> columnBounds;
    std::vector<DeviceColumnLayout::Widths> widths;
    int rowHeight = 0;
    // One row: the column whose meter every scale lines up with, -1 for none.
    int meterColumn = -1;
    // The extent of everything placed, from the view's origin: past the view's size where
    // the floors above made it larger.
    int contentWidth = 0;
    int contentHeight = 0;
};

// Nothing is computed for a view without columns (empty result with no scales).
Result compute(int width, int height, const Settings& settings, const std::vector<Column>& columns);

// One row: the column whose meter the scales follow, from the widths of the first visible
// meter bar of each column (in list order): the first non-zero one, else the last column.
int chooseMeterColumn(const std::vector<float>& firstBarWidths);

// A scale column beside meters: its bounds (y and height from the meter area in the view's
// coordinates) and the bar area, in its own coordinates, along which it places its labels.
struct ScalePlacement
{
    juce::Rectangle<int> bounds;
    juce::Rectangle<float> barArea;
};
ScalePlacement placeScale(float x, float scaleWidth, float meterY, float meterHeight,
                          const juce::Rectangle<float>& bar);
} // namespace SystemViewLayout
