#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The rounded panel of a pop-up, with a pointer toward the icon that opened it: on the
// top edge, or on the bottom edge when the panel opens above its icon.
class PopupPanel : public juce::Component
{
public:
    PopupPanel();
    ~PopupPanel() override;

    void paint(juce::Graphics& g) override;

    bool pointerAtBottom = false;
};
