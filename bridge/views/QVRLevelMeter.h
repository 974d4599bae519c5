#pragma once

#include <juce_events/juce_events.h>

#include "display/LevelMeter.h"

// The meter of one bridge strip: the display's level meter that announces a double click (on it
// or on a channel bar) as a change message to whoever holds the strip. A linked plug-in's meter
// also listens to the whole configuration tree (its members' state and their leaving); a plain
// plug-in's hears only its own node, and its node leaving its system through it: with hundreds of
// meters on one tree, each told of every change of every plug-in would cost the square.
class QVRLevelMeter : public LevelMeter, public juce::ChangeBroadcaster
{
public:
    QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID, juce::ValueTree& pluginNode,
                  MeterDisplayScaler& scaler, LevelMeterSource* source);
    ~QVRLevelMeter() override;

    void mouseDoubleClick(const juce::MouseEvent&) override;
    void valueTreeParentChanged(juce::ValueTree& tree) override;

private:
    juce::ValueTree configurationTree_;
};
