#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>

#include "bridge/x11/WindowSizeHints.h"

namespace window_size_hints
{
namespace
{
// The framework reaches Xlib through its table of Xlib's functions; two of them are taken
// over while the limits are kept.
struct Hooks
{
    juce::X11Symbols::XSetWMNormalHints previousSetHints = nullptr;
    juce::X11Symbols::XMapWindow previousMap = nullptr;
    LimitsOf limitsOf;
    Showing showing;
    // The size last asked for each window, in physical pixels.
    std::map<::Window, juce::Point<int>> asked;
};

Hooks& hooks()
{
    static Hooks installed;
    return installed;
}

bool onMessageThread()
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

juce::ComponentPeer* peerOf(::Window window)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer(i);
            peer != nullptr && reinterpret_cast<::Window>(peer->getNativeHandle()) == window)
            return peer;
    return nullptr;
}

double scaleOf(const juce::ComponentPeer& peer)
{
    return peer.getPlatformScaleFactor() > 0.0 ? peer.getPlatformScaleFactor() : 1.0;
}

// The limits into the hints: the framework's limits hold the frame, the hints are the client
// window's own.
void fill(XSizeHints& hints, juce::ComponentPeer& peer, const Limits& limits)
{
    juce::BorderSize<int> frame;
    if (const auto size = peer.getFrameSizeIfPresent())
        frame = *size;
    const auto scale = scaleOf(peer);
    const auto physical = [&](int logical, int border)
    { return std::max(1, static_cast<int>(scale * logical) - static_cast<int>(scale * border)); };
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = physical(limits.smallest.x, frame.getLeftAndRight());
    hints.min_height = physical(limits.smallest.y, frame.getTopAndBottom());
    hints.max_width = std::max(hints.min_width, physical(limits.largest.x, frame.getLeftAndRight()));
    hints.max_height = std::max(hints.min_height, physical(limits.largest.y, frame.getTopAndBottom()));
}

void setHints(::Display* display, ::Window window, XSizeHints* hints)
{
    auto& hook = hooks();
    if (hook.previousSetHints != nullptr)
        hook.previousSetHints(display, window, hints);
    else
        juce::X11Symbols::getInstance()->xSetWMNormalHints(display, window, hints);
}

// Every write of the framework's: its place and size as it asks, with the window's limits.
void setHintsKeepingLimits(::Display* display, ::Window window, XSizeHints* hints)
{
    auto& hook = hooks();
    auto* peer = hints != nullptr && hook.limitsOf && onMessageThread() ? peerOf(window) : nullptr;
    if (peer == nullptr)
    {
        hook.previousSetHints(display, window, hints);
        return;
    }
    if ((hints->flags & USSize) != 0)
    {
        // Windows gone are forgotten: an id may come again.
        for (auto it = hook.asked.begin(); it != hook.asked.end();)
            it = peerOf(it->first) == nullptr ? hook.asked.erase(it) : std::next(it);
        hook.asked[window] = {hints->width, hints->height};
    }
    XSizeHints kept = *hints;
    if (const auto limits = hook.limitsOf(*peer))
        fill(kept, *peer, *limits);
    hook.previousSetHints(display, window, &kept);
}

// The window manager reads the hints when it takes the window on: they hold the limits by then.
void mapKeepingLimits(::Display* display, ::Window window)
{
    auto& hook = hooks();
    if (auto* peer = hook.limitsOf && onMessageThread() ? peerOf(window) : nullptr)
        if (const auto limits = hook.limitsOf(*peer))
            if (auto* hints = juce::X11Symbols::getInstance()->xAllocSizeHints())
            {
                const auto bounds = peer->getBounds() * scaleOf(*peer);
                hints->flags = USSize | USPosition;
                hints->x = bounds.getX();
                hints->y = bounds.getY();
                hints->width = bounds.getWidth();
                hints->height = bounds.getHeight();
                fill(*hints, *peer, *limits);
                hook.previousSetHints(display, window, hints);
                juce::X11Symbols::getInstance()->xFree(hints);
                if (hook.showing)
                    hook.showing(*peer);
            }
    hook.previousMap(display, window);
}
} // namespace

void tell(juce::ComponentPeer& peer, juce::Point<int> smallest, juce::Point<int> largest)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (display == nullptr || window == 0)
        return;
    const auto bounds = peer.getBounds() * scaleOf(peer);

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    auto* hints = x11->xAllocSizeHints();
    if (hints == nullptr)
        return;
    // The place and size the framework asked for stay in the hints, as it writes them.
    hints->flags = USSize | USPosition;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = bounds.getWidth();
    hints->height = bounds.getHeight();
    fill(*hints, peer, {smallest, largest});
    // Past the framework's writes: this is no size the application asks for.
    setHints(display, window, hints);
    x11->xFree(hints);
    x11->xFlush(display);
}

void keepInEveryWrite(LimitsOf limitsOf, Showing showing)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& hook = hooks();
    // The window system loads the library's calls when it starts, over any taken before: it
    // starts first, so the hooks below are the ones it calls.
    juce::XWindowSystem::getInstance();
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    hook.limitsOf = std::move(limitsOf);
    hook.showing = std::move(showing);
    if (hook.previousSetHints != nullptr || x11->xSetWMNormalHints == nullptr || x11->xMapWindow == nullptr)
        return;
    hook.previousSetHints = x11->xSetWMNormalHints;
    hook.previousMap = x11->xMapWindow;
    x11->xSetWMNormalHints = setHintsKeepingLimits;
    x11->xMapWindow = mapKeepingLimits;
}

void stopKeeping()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& hook = hooks();
    if (hook.previousSetHints == nullptr)
        return;
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11->xSetWMNormalHints = hook.previousSetHints;
    x11->xMapWindow = hook.previousMap;
    hook = Hooks{};
}

std::optional<juce::Point<int>> askedSize(juce::ComponentPeer& peer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& asked = hooks().asked;
    const auto found = asked.find(reinterpret_cast<::Window>(peer.getNativeHandle()));
    if (found == asked.end())
        return std::nullopt;
    const auto scale = scaleOf(peer);
    return juce::Point<int>(juce::roundToInt(found->second.x / scale),
                            juce::roundToInt(found->second.y / scale));
}
} // namespace window_size_hints

#else

#include "bridge/x11/WindowSizeHints.h"

namespace window_size_hints
{
void tell(juce::ComponentPeer&, juce::Point<int>, juce::Point<int>) {}
void keepInEveryWrite(LimitsOf, Showing) {}
void stopKeeping() {}
std::optional<juce::Point<int>> askedSize(juce::ComponentPeer&)
{
    return std::nullopt;
}
} // namespace window_size_hints

#endif
