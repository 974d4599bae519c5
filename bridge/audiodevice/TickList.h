#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A list of tick boxes as a desktop keeps one: one stop of Tab, whose current row the arrow
// keys move (Up, Down, Page Up, Page Down, Home, End) and a ring marks while the list has the
// focus; Space clicks the current row's tick box (a row's component that is a button). Return
// and Escape are left to the window (a dialog's OK and Cancel). Message thread only.
class TickList : public juce::ListBox
{
public:
    TickList();

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void paintOverChildren(juce::Graphics& g) override;

    // The current row's area in the list, ringed while the list has the focus; empty else.
    juce::Rectangle<int> markedArea() const;
    // Called by the list's model when its current row changed (the ring moves with it).
    void currentRowChanged() { repaint(); }

    static constexpr int kRingMargin = 4;
};
