#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/x11/WindowSizeHints.h"

namespace window_size_hints
{
void tell(juce::ComponentPeer& peer, juce::Point<int> smallest, juce::Point<int> largest)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (display == nullptr || window == 0)
        return;
    // The framework's limits hold the frame; the hints are the client window's own.
    juce::BorderSize<int> frame;
    if (const auto size = peer.getFrameSizeIfPresent())
        frame = *size;
    const auto scale = peer.getPlatformScaleFactor() > 0.0 ? peer.getPlatformScaleFactor() : 1.0;
    const auto physical = [&](int logical, int border)
    { return std::max(1, static_cast<int>(scale * logical) - static_cast<int>(scale * border)); };
    const auto bounds = peer.getBounds() * scale;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    auto* hints = x11->xAllocSizeHints();
    if (hints == nullptr)
        return;
    // The place and size the framework asked for stay in the hints, as it writes them.
    hints->flags = USSize | USPosition | PMinSize | PMaxSize;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = bounds.getWidth();
    hints->height = bounds.getHeight();
    hints->min_width = physical(smallest.x, frame.getLeftAndRight());
    hints->min_height = physical(smallest.y, frame.getTopAndBottom());
    hints->max_width = std::max(hints->min_width, physical(largest.x, frame.getLeftAndRight()));
    hints->max_height = std::max(hints->min_height, physical(largest.y, frame.getTopAndBottom()));
    x11->xSetWMNormalHints(display, window, hints);
    x11->xFree(hints);
    x11->xFlush(display);
}
} // namespace window_size_hints

#else

#include "bridge/x11/WindowSizeHints.h"

namespace window_size_hints
{
void tell(juce::ComponentPeer&, juce::Point<int>, juce::Point<int>) {}
} // namespace window_size_hints

#endif
