#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "bridge/views/StripGeometry.h"

// The placement of the universe view (all strips wrapped into rows, a dB scale column at
// both ends of every row, one channel width for every meter) as pure computation over the
// entries' geometry and the view's settings. UniversalMeterViewComponent applies it and then
// finishes each row's scale columns from the meter areas of the placed strips.
namespace UniverseViewLayout
{
struct Settings
{
    int spacing = 4;
    int rowsToDisplay = 1;
    // 0 or less: no fixed count, the strips flow into the rows by width.
    int metersPerRow = 0;
    int maxChannelWidth = 2000;
    // A floor that keeps meters readable where the space is short (0: none): a channel is
    // never narrower (unless the maximum channel width is); the rows then reach past the
    // view, which scrolls (content size below).
    int minChannelWidth = 0;
};

// The strips placed first and last in a row, and where the row's right scale column stands.
struct Row
{
    int first = -1;
    int last = -1;
    int rightX = 0;
};

struct Result
{
    bool compact = false;
    // Rows the view keeps scale columns for (two each).
    int rows = 1;
    bool metersPerRowMode = false;
    int channelWidth = 0;
    // The channel width the strips are placed with (at least 2).
    int placedChannelWidth = 2;
    std::vector<int> rowSizes;
    int rowHeight = 0;
    // Per entry; hidden entries keep an empty rectangle.
    std::vector<juce::Rectangle<int>> bounds;
    std::vector<Row> placedRows;
    // The extent of everything placed, from the view's origin (right scale columns included).
    int contentWidth = 0;
    int contentHeight = 0;
};

// Spaced width of the visible entries of [begin, end) at channel width c.
int computeTotalWidthOfMeters(const std::vector<StripGeometry>& entries, size_t begin, size_t end, int c,
                              int spacing);

// groupHeaderHeight: the header height of the last visible group strip, 0 without one.
// Nothing is computed without entries (empty result).
Result compute(int width, int height, const Settings& settings, const std::vector<StripGeometry>& entries,
               int groupHeaderHeight);

// A scale column at the end of a row, lined up with the meter of the strip at that end:
// entryY the strip's y in the view, meter and bar its getMeterBounds and getMeterBarBounds.
struct ScalePlacement
{
    juce::Rectangle<int> bounds;
    juce::Rectangle<float> barArea;
};
ScalePlacement placeScale(int x, int entryY, const juce::Rectangle<float>& meter,
                          const juce::Rectangle<float>& bar);
} // namespace UniverseViewLayout
