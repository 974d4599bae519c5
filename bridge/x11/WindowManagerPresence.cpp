#include "bridge/x11/WindowManagerPresence.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace window_manager
{
bool isRunning()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto check = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return false;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xRootWindow(display, x11->xDefaultScreen(display));
    juce::XWindowSystemUtilities::GetXProperty property(display, root, check, 0, 1, false, XA_WINDOW);
    return property.success && property.actualType == XA_WINDOW && property.numItems == 1;
}
} // namespace window_manager

#else

namespace window_manager
{
bool isRunning()
{
    return true;
}
} // namespace window_manager

#endif
