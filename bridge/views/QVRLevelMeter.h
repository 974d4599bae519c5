#pragma once

#include <juce_events/juce_events.h>

#include "display/LevelMeter.h"

// The meter of one bridge strip: the display's level meter, also listening to the whole
// configuration tree, that announces a double click (on it or on a channel bar) as a change
// message to whoever holds the strip.
//
// A tick's repaints of bars, lamps and read-outs are gathered into a few rectangles that go to
// the window once the tick is done. With hundreds of strips a frame costs by its rectangles
// (each is cleared, clipped against and sent to the display on its own) and by its pixels, so
// two areas are joined only where the pixels their union adds cost less than a rectangle.
class QVRLevelMeter : public LevelMeter, public juce::ChangeBroadcaster
{
public:
    QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID, juce::ValueTree& pluginNode,
                  MeterDisplayScaler& scaler, LevelMeterSource* source);
    ~QVRLevelMeter() override;

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void timerCallback() override;

private:
    class TickRepaints;
    // Holds an area back while a tick runs; false: pass it on at once.
    bool gather(juce::Rectangle<int> area);

    juce::ValueTree configurationTree_;
    bool ticking_ = false;
    static constexpr int kMaxPending = 3;
    juce::Rectangle<int> pending_[kMaxPending];
    int numPending_ = 0;
};
