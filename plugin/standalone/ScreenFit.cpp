#include "plugin/standalone/ScreenFit.h"

#include <algorithm>

namespace standalone
{
void keepOnScreen(juce::Component& window)
{
    if (!window.isOnDesktop() || window.getWidth() <= 0 || window.getHeight() <= 0)
        return;
    const auto bounds = window.getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
    if (display == nullptr || display->userArea.isEmpty())
        return;
    const auto area = display->userArea;
    const int x = std::max(area.getX(), std::min(bounds.getX(), area.getRight() - bounds.getWidth()));
    const int y = std::max(area.getY(), std::min(bounds.getY(), area.getBottom() - bounds.getHeight()));
    if (x != bounds.getX() || y != bounds.getY())
        window.setTopLeftPosition(x, y);
}
} // namespace standalone
