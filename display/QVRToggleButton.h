#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A tick-box toggle button: a 14 px box, green when on, and the text beside it. With the
// keyboard focus, Space ticks or clears it as on a desktop; Return is left to its window
// (a dialog's OK).
class QVRToggleButton : public juce::ToggleButton
{
public:
    QVRToggleButton();
    // The text is also the component's name.
    explicit QVRToggleButton(const juce::String& text);
    ~QVRToggleButton() override;

    // Repaints only when the font differs from the current one.
    void setFont(const juce::Font& newFont);
    const juce::Font& getFont() const { return font; }

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    juce::Font font{15.0f, juce::Font::plain};
};
