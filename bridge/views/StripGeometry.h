#pragma once

#include <cmath>
#include <functional>

// What the layouts need to know of one strip, as plain values, so that the placement of a
// view can be computed (and tested) without building components. The views fill it from
// their strips through the MeterComponent queries.
struct StripGeometry
{
    // The strip's own visibility, as the view left it before laying out.
    bool visible = true;
    bool group = false;
    // Channel bars: a plug-in strip's getNumChannels; a group strip's sum over its members.
    int channels = 0;
    // Member strips of a group strip.
    int members = 0;
    int widthWithNoMeters = 200;
    // channelWidthToMeterWidth of the strip; a strip without it is 0 wide.
    std::function<float(float)> meterWidth;

    float widthFor(float channelWidth) const { return meterWidth ? meterWidth(channelWidth) : 0.0f; }
};

namespace LayoutMath
{
// To the nearest integer, halves to even.
inline int rounded(double v)
{
    return static_cast<int>(std::nearbyint(v));
}
} // namespace LayoutMath
