#include "display/ModalBackground.h"

ModalBackground::ModalBackground()
{
    // Over everything of its window when shown, panels kept on top (a view's pop-over) too.
    setAlwaysOnTop(true);
}

ModalBackground::~ModalBackground() = default;

void ModalBackground::setVisible(bool shouldBeVisible)
{
    juce::Component::setVisible(shouldBeVisible);
    if (onVisibilityChange)
    {
        // The callback clears itself when the pop-up closes; call a copy so that the
        // running function is not the one being destroyed.
        const auto callback = onVisibilityChange;
        callback(shouldBeVisible);
    }
    if (shouldBeVisible)
        toFront(false);
}

void ModalBackground::mouseDown(const juce::MouseEvent&)
{
    setVisible(false);
}

void ModalBackground::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x80)));
}
