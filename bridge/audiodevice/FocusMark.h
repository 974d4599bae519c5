#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard focus made visible in a dialog, as a desktop shows it: a ring painted over the
// content round the control that has the focus (the look and feel alone shows none that a user
// can see). Nothing shows while the content itself holds the focus, as a dialog opens, nor
// round a control that marks its focus itself (a list rings its current row, TickList). Made
// by the dialog's content, which owns it. Message thread only.
class FocusMark : public juce::Component, private juce::FocusChangeListener, private juce::ComponentListener
{
public:
    explicit FocusMark(juce::Component& content);
    ~FocusMark() override;

    // The area the ring goes round now, in the content's coordinates; empty when none shows.
    juce::Rectangle<int> markedArea() const;

    void paint(juce::Graphics& g) override;

    // The ring round an area, as the mark and a control that marks itself draw it.
    static void drawRing(juce::Graphics& g, juce::Rectangle<int> area);
    // Set on a control that draws its own mark.
    static void marksItself(juce::Component& control);

private:
    void globalFocusChanged(juce::Component* focused) override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    juce::Component& content_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FocusMark)
};
