#pragma once

#include <juce_events/juce_events.h>

#include "display/LevelMeter.h"

// The meter of one bridge strip: the display's level meter, also listening to the whole
// configuration tree, that announces a double click (on it or on a channel bar) as a change
// message to whoever holds the strip.
class QVRLevelMeter : public LevelMeter, public juce::ChangeBroadcaster
{
public:
    QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID, juce::ValueTree& pluginNode,
                  MeterDisplayScaler& scaler, LevelMeterSource* source);
    ~QVRLevelMeter() override;

    void mouseDoubleClick(const juce::MouseEvent&) override;

private:
    juce::ValueTree configurationTree_;
};
