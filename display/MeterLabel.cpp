/*
 * Paints the label's text through the base class, then a one-pixel line over it in the same
 * colour.
 */
#include "display/MeterLabel.h"

#include "display/QVRColours.h"

MeterLabel::MeterLabel(const juce::String& text) : AutoSizingComponent<juce::Label>("", text)
{
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::textColourId, QVRColours::sChannelNameColor);
}

MeterLabel::~MeterLabel() = default;

void MeterLabel::paint(juce::Graphics& g)
{
    AutoSizingComponent<juce::Label>::paint(g);
    if (getWidth() <= 0)
        return;
    g.setColour(QVRColours::sChannelNameColor);
    // A 20-pixel-high label gets the line at y = 19, or y = 1 with onBottom.
    g.fillRect(0, onBottom ? 1 : getHeight() - 1, getWidth(), 1);
}
