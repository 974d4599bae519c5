#pragma once

#include <juce_events/juce_events.h>

#include "display/LevelMeter.h"

// The meter of one bridge strip: the display's level meter, also listening to the whole
// configuration tree, that announces a double click (on it or on a channel bar) as a change
// message to whoever holds the strip.
//
// A tick's repaints of bars, lamps and read-outs are gathered into one rectangle that goes to
// the window once the tick is done: the window's repaint region then holds one rectangle per
// strip instead of one per part. With hundreds of strips a frame costs by its rectangles more
// than by its pixels (each is cleared, clipped against and sent to the display on its own).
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
    juce::Rectangle<int> pendingBars_;
    juce::Rectangle<int> pendingOther_;
};
