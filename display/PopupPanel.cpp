/*
 * Paints a rounded box with a triangular pointer centred on one horizontal edge, working from the
 * component's current size on each paint. The box is drawn first and the pointer last, because the
 * pointer has to hide the stretch of outline it grows from.
 */
#include "display/PopupPanel.h"

#include <algorithm>

#include "display/QVRColours.h"

namespace
{
constexpr float kPointerDepth = 8.0f;
constexpr float kCornerSize = 6.0f;

juce::Path pointerPath(float centre, float line, bool atBottom, float size)
{
    juce::Path path;
    if (atBottom)
    {
        path.startNewSubPath(centre + 6.0f + size, line - size);
        path.lineTo(centre, line + 6.0f);
        path.lineTo(centre - 6.0f - size, line - size);
    }
    else
    {
        path.startNewSubPath(centre - 6.0f - size, line + size);
        path.lineTo(centre, line - 6.0f);
        path.lineTo(centre + 6.0f + size, line + size);
    }
    return path;
}
} // namespace

PopupPanel::PopupPanel() = default;

PopupPanel::~PopupPanel() = default;

void PopupPanel::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float line = pointerAtBottom ? h - kPointerDepth : kPointerDepth;
    // The max calls keep the body's height at zero when the component is lower than 8 px.
    const auto body = pointerAtBottom ? juce::Rectangle<float>(0.0f, 0.0f, w, std::max(h, 8.0f) - 8.0f)
                                      : juce::Rectangle<float>(0.0f, 8.0f, w, std::max(h - 8.0f, 0.0f));
    g.setColour(QVRColours::sPopupPanelBackground);
    g.fillRoundedRectangle(body, kCornerSize);
    g.setColour(QVRColours::sPopupPanelOutlineColor);
    g.drawRoundedRectangle(body, kCornerSize, 1.0f);

    // The filled pointer covers the body's outline under it; its own outline is open at
    // the base, so the pointer merges into the body.
    const float centre = w * 0.5f;
    auto filled = pointerPath(centre, line, pointerAtBottom, 4.0f);
    filled.closeSubPath();
    g.setColour(QVRColours::sPopupPanelBackground);
    g.fillPath(filled);
    g.setColour(QVRColours::sPopupPanelOutlineColor);
    g.strokePath(pointerPath(centre, line, pointerAtBottom, 1.0f), juce::PathStrokeType(1.0f));
}
