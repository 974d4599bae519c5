#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

// The darkened layer that covers a window while a pop-up is open. A press on it hides
// it, and hiding it closes the open pop-up through onVisibilityChange.
class ModalBackground : public juce::Component
{
public:
    ModalBackground();
    ~ModalBackground() override;

    void setVisible(bool shouldBeVisible) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // Told of every visibility change; the open pop-up installs it and clears it when it
    // closes.
    std::function<void(bool)> onVisibilityChange;
};
