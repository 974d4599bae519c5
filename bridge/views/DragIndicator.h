#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The insertion marker every drop target of the views shows where a dragged strip would land.
class DragIndicator : public juce::Component
{
public:
    DragIndicator();
    void paint(juce::Graphics& g) override;
};
