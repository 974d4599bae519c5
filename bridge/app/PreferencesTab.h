#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// One tab of the Preferences window. The window's OK button asks every tab to write its
// values; what a tab applies at once (a preset, a text field's Return) it writes itself.
class PreferencesTab : public juce::Component
{
public:
    virtual void handleOKButton() = 0;

protected:
    // The shared row layout: group boxes from x 20 to 680, labels at x 35 right-aligned,
    // value controls at x 200, toggles at x 440.
    static void placeLabel(juce::Label& label, int y);
    static void placeValueControl(juce::Component& control, int y);
    void addGroup(juce::GroupComponent& group, const juce::String& text, juce::Rectangle<int> bounds);
    void addRowLabel(juce::Label& label, const juce::String& text, int y);
};
