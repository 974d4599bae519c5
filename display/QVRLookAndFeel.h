#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The system's look and feel for the bridge's windows and the plug-in editor: the
// colours of text editors, combo boxes, menus and labels, buttons with small corners,
// a dark title bar, flat table headers and a resize corner that may be an icon.
// Message thread only; it must outlive every component that uses it.
class QVRLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QVRLookAndFeel();
    ~QVRLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;
    void drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header) override;
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                               const juce::String& columnName, int columnId, int width, int height,
                               bool isMouseOver, bool isMouseDown, int columnFlags) override;

    // Drawn as the resize corner when set; not owned: whoever sets it keeps it alive
    // while this look and feel is in use.
    juce::Drawable* cornerResizerDrawable = nullptr;
};
