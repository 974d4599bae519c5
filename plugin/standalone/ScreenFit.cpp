#include "plugin/standalone/ScreenFit.h"

#include <algorithm>

#include "display/WorkArea.h"

namespace standalone
{
void keepOnScreen(juce::Component& window)
{
    if (!window.isOnDesktop() || window.getWidth() <= 0 || window.getHeight() <= 0)
        return;
    const auto bounds = window.getScreenBounds();
    // The work area as the desktop gives it now: a panel that came up since the start counts.
    const auto area = work_area::around(bounds);
    if (area.isEmpty())
        return;
    const int x = std::max(area.getX(), std::min(bounds.getX(), area.getRight() - bounds.getWidth()));
    const int y = std::max(area.getY(), std::min(bounds.getY(), area.getBottom() - bounds.getHeight()));
    if (x != bounds.getX() || y != bounds.getY())
        window.setTopLeftPosition(x, y);
}
} // namespace standalone
