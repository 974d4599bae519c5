/*
 * Narrows the room JUCE's own title bar painting gets for the title. Fitting and painting each
 * look the button up afresh, so no pointer is kept between calls. Painting reads the button's
 * current bounds, so an earlier fit leaves the title more room.
 */
#include "plugin/standalone/TitleBarLook.h"

#include <algorithm>

namespace standalone
{
namespace
{
constexpr int kGap = 2;
constexpr int kButtonTextMargin = 8;
} // namespace

// Matches the translated text among direct children only, so a button with another label is not
// found.
juce::Button* TitleBarLook::findOptionsButton(juce::DocumentWindow& window)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            if (button->getButtonText() == TRANS("Options"))
                return button;
    return nullptr;
}

void TitleBarLook::fitOptionsButton(juce::DocumentWindow& window)
{
    auto* button = dynamic_cast<juce::TextButton*>(findOptionsButton(window));
    // The font is derived from the height, so a button without one cannot be measured yet.
    if (button == nullptr || button->getHeight() <= 0)
        return;
    const auto font = window.getLookAndFeel().getTextButtonFont(*button, button->getHeight());
    const int width = font.getStringWidth(button->getButtonText()) + kButtonTextMargin;
    // Only ever shrinks: for a 50 pixel text the width wanted is 58, so a 60 pixel button becomes
    // 58 and a 40 pixel one stays.
    button->setSize(std::min(width, button->getWidth()), button->getHeight());
}

void TitleBarLook::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                              int titleSpaceX, int, const juce::Image* icon,
                                              bool drawTitleTextOnLeft)
{
    // The graphics' origin is the title bar's top left; children are placed in the window.
    const auto titleBar = window.getTitleBarArea();
    int left = titleSpaceX;
    if (auto* options = findOptionsButton(window); options != nullptr && options->isVisible())
        left = std::max(left, options->getRight() - titleBar.getX() + kGap);
    // JUCE keeps an eighth of the buttons' offset free besides; only the buttons count here.
    int right = w - kGap;
    // With w 400 and buttons starting at 320, 345 and 370, right goes from 398 to 318. Buttons at
    // or before left are skipped, as they would leave no width.
    for (auto* button : {window.getMinimiseButton(), window.getMaximiseButton(), window.getCloseButton()})
        if (button != nullptr && button->isVisible() && button->getX() - titleBar.getX() > left)
            right = std::min(right, button->getX() - titleBar.getX() - kGap);
    juce::LookAndFeel_V4::drawDocumentWindowTitleBar(window, g, w, h, left, std::max(1, right - left), icon,
                                                     drawTitleTextOnLeft);
}
} // namespace standalone
