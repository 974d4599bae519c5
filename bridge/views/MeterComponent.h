#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the plug-in strip and the group strip share: the views size and align strips only
// through these queries, so that every channel bar of a view gets one common width and lines
// up with the scale columns. No data of its own.
class MeterComponent : public juce::Component, public juce::ChangeBroadcaster
{
public:
    ~MeterComponent() override = default;

    // Width the strip takes when it has no channel bar to show.
    virtual int getWidthWithNoMeters() const = 0;
    virtual int getHeaderHeight() const = 0;
    // The meter area, in the strip's coordinates.
    virtual juce::Rectangle<float> getMeterBounds() const = 0;
    // The area of the channel bars, in the coordinates of the meter holding them.
    virtual juce::Rectangle<float> getMeterBarBounds() const = 0;
    // The same bar area on screen.
    virtual juce::Rectangle<int> getMeterBarScreenBounds() const = 0;
    // Meter width that gives every channel bar the given width.
    virtual float channelWidthToMeterWidth(float channelWidth) const = 0;
    // Width per channel bar that a meter of the given width yields (inverse of the above).
    virtual float meterWidthToChannelWidth(float meterWidth) const = 0;
    virtual juce::Rectangle<int> getHeaderBounds() const = 0;
};
