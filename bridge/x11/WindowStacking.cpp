#include "bridge/x11/WindowStacking.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace window_stacking
{
namespace
{
// The window's ancestor that is a child of the root window: the window manager's frame
// around it, or the window itself where nothing frames it.
::Window topLevelOf(::Display* display, ::Window window)
{
    auto* x11 = juce::X11Symbols::getInstance();
    while (window != 0)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x11->xFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}
} // namespace

void stackTopFirst(const std::vector<juce::ComponentPeer*>& topFirst)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    std::vector<::Window> frames;
    for (auto* peer : topFirst)
        if (peer != nullptr)
            if (const auto frame = topLevelOf(display, reinterpret_cast<::Window>(peer->getNativeHandle()));
                frame != 0)
                frames.push_back(frame);
    if (frames.size() < 2)
        return;
    auto* x11 = juce::X11Symbols::getInstance();
    x11->xRestackWindows(display, frames.data(), static_cast<int>(frames.size()));
    x11->xFlush(display);
}
} // namespace window_stacking

#else

namespace window_stacking
{
void stackTopFirst(const std::vector<juce::ComponentPeer*>&) {}
} // namespace window_stacking

#endif
