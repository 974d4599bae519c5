/*
 * Paints the box and label from the base class's toggle state and text, and turns Space into a
 * posted click, so the state changes only after keyPressed returns.
 */
#include "display/QVRToggleButton.h"

#include <algorithm>

#include "display/QVRColours.h"

QVRToggleButton::QVRToggleButton() : juce::ToggleButton(juce::String()) {}

QVRToggleButton::QVRToggleButton(const juce::String& text) : juce::ToggleButton(text) {}

QVRToggleButton::~QVRToggleButton() = default;

void QVRToggleButton::setFont(const juce::Font& newFont)
{
    if (newFont == font)
        return;
    font = newFont;
    repaint();
}

bool QVRToggleButton::keyPressed(const juce::KeyPress& key)
{
    // Equality includes the modifiers, so Shift+Space goes on to the base class.
    if (key == juce::KeyPress(juce::KeyPress::spaceKey))
    {
        if (isEnabled())
            triggerClick();
        // Consumed even when disabled, so the parent never sees it.
        return true;
    }
    // A button clicks on Return; a tick box leaves it to the window.
    if (key.isKeyCode(juce::KeyPress::returnKey))
        return false;
    return juce::ToggleButton::keyPressed(key);
}

void QVRToggleButton::paintButton(juce::Graphics& g, bool, bool)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // Integer division keeps the top on a whole pixel: height 25 gives 5, not 5.5.
    const juce::Rectangle<float> box(1.0f, static_cast<float>((getHeight() - 14) / 2), 14.0f, 14.0f);
    if (getToggleState())
    {
        g.setColour(QVRColours::sCheckboxBackgroundColor);
        g.fillRoundedRectangle(box, 2.0f);
    }
    else
    {
        g.setColour(QVRColours::sCheckboxOutlineColor);
        // The stroke reaches 0.75 px outside the box, within the 1 px left margin.
        g.drawRoundedRectangle(box, 2.0f, 1.5f);
    }
    g.setColour(QVRColours::sCheckboxTextColor);
    g.setFont(font);
    // Below 28 px wide, the text area is empty, not negative.
    g.drawText(getButtonText(), juce::Rectangle<float>(28.0f, 0.0f, std::max(w - 28.0f, 0.0f), h),
               juce::Justification::centredLeft, true);
}
