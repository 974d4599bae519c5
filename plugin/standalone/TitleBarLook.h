#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace standalone
{
// The standalone window's look: JUCE's own, except that the title is drawn in the space
// between the "Options" button JUCE puts at the left of the title bar and the window's
// buttons at the right, so the button never covers it (JUCE centres the title on the whole
// bar, under the button at small widths).
class TitleBarLook : public juce::LookAndFeel_V4
{
public:
    // The window's "Options" button (one of its children), or nullptr.
    static juce::Button* findOptionsButton(juce::DocumentWindow& window);
    // Gives the "Options" button the width of its text, so the title has more room.
    static void fitOptionsButton(juce::DocumentWindow& window);

    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;
};
} // namespace standalone
