#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The insertion marker every drop target of the views shows where a dragged strip would land.
class DragIndicator : public juce::Component
{
public:
    static constexpr int kWidth = 4;

    DragIndicator();
    void paint(juce::Graphics& g) override;

    // Shows the marker, on top, along the edge of the target (a sibling) nearer to the drag
    // position (in the parent's pixels): its right edge when the position is right of its
    // centre, else its left.
    void showBeside(const juce::Component& target, juce::Point<int> position);
    // Hides it and takes it off the top, over a target it cannot drop beside.
    void hide();
};
