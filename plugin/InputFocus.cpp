#include "plugin/InputFocus.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

#include "foundation/Trace.h"

namespace input_focus
{
namespace
{
struct Connection
{
    ::Display* display = nullptr;
    ::Window window = 0;
};

Connection connectionOf(juce::ComponentPeer& peer)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return {};
    return {windowSystem->getDisplay(), reinterpret_cast<::Window>(peer.getNativeHandle())};
}

::Window parentOf(::Display* display, ::Window window, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    auto& x = *juce::X11Symbols::getInstance();
    if (x.xQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        x.xFree(children);
    return parent;
}

// Whether the window manager manages the window as a program's top-level window (ICCCM: it
// has the WM_STATE property).
bool isManaged(::Display* display, ::Window window)
{
    auto& x = *juce::X11Symbols::getInstance();
    const auto wmState = x.xInternAtom(display, "WM_STATE", True);
    if (wmState == None)
        return false;
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const auto status = x.xGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type,
                                             &format, &items, &remaining, &data);
    if (data != nullptr)
        x.xFree(data);
    return status == Success && type != None;
}

// The top-level window the window sits in: the outermost managed window above it, or, on a
// display without a window manager, the child of the root. 0 when the tree cannot be read.
::Window topLevelOf(::Display* display, ::Window window)
{
    ::Window managed = 0;
    ::Window underRoot = window;
    for (::Window current = window; current != 0;)
    {
        if (isManaged(display, current))
            managed = current;
        ::Window root = 0;
        const auto parent = parentOf(display, current, root);
        if (parent == 0)
            return 0;
        if (parent == root)
        {
            underRoot = current;
            break;
        }
        current = parent;
    }
    return managed != 0 ? managed : underRoot;
}

bool isInside(::Display* display, ::Window inner, ::Window outer)
{
    for (::Window current = inner; current != 0;)
    {
        if (current == outer)
            return true;
        ::Window root = 0;
        const auto parent = parentOf(display, current, root);
        if (parent == 0 || current == root)
            return false;
        current = parent;
    }
    return false;
}

::Window focusWindow(::Display* display)
{
    ::Window focused = 0;
    int revertTo = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus(display, &focused, &revertTo);
    return focused == PointerRoot ? 0 : focused;
}

// A window of the host's: the top-level window the peer's window sits in or one inside it,
// outside the peer's window.
bool isHostWindow(::Display* display, ::Window candidate, ::Window own)
{
    if (isInside(display, candidate, own))
        return false;
    const auto topLevel = topLevelOf(display, own);
    return topLevel != 0 && topLevel != own && isInside(display, candidate, topLevel);
}

// Whether the window is mapped with all its ancestors (it can take the focus). A window that
// has gone answers no attributes.
bool isViewable(::Display* display, ::Window window)
{
    XWindowAttributes attributes{};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// As a window manager gives the focus to a window that takes part in WM_TAKE_FOCUS (ICCCM
// 4.1.7): the message lets its toolkit put the focus where it keeps it (GTK's focus window).
void offerFocus(::Display* display, ::Window topLevel)
{
    auto& x = *juce::X11Symbols::getInstance();
    const auto protocols = x.xInternAtom(display, "WM_PROTOCOLS", True);
    const auto takeFocus = x.xInternAtom(display, "WM_TAKE_FOCUS", True);
    if (protocols == None || takeFocus == None)
        return;
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (x.xGetWindowProperty(display, topLevel, protocols, 0, 32, False, XA_ATOM, &type, &format, &items,
                             &remaining, &data) == Success &&
        type == XA_ATOM && format == 32 && data != nullptr)
    {
        // Xlib hands 32-bit items over as longs.
        const auto* atoms = reinterpret_cast<const ::Atom*>(data);
        listed = std::find(atoms, atoms + items, takeFocus) != atoms + items;
    }
    if (data != nullptr)
        x.xFree(data);
    if (!listed)
        return;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = topLevel;
    message.xclient.message_type = protocols;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(takeFocus);
    message.xclient.data.l[1] = CurrentTime;
    x.xSendEvent(display, topLevel, False, NoEventMask, &message);
}
} // namespace

bool isEmbedded(juce::ComponentPeer& peer)
{
    const auto [display, window] = connectionOf(peer);
    if (display == nullptr || window == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto topLevel = topLevelOf(display, window);
    return topLevel != 0 && topLevel != window && !isInside(display, topLevel, window);
}

bool holds(juce::ComponentPeer& peer)
{
    const auto [display, window] = connectionOf(peer);
    if (display == nullptr || window == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto focused = focusWindow(display);
    return focused != 0 && isInside(display, focused, window);
}

WindowId hostFocus(juce::ComponentPeer& peer)
{
    const auto [display, window] = connectionOf(peer);
    if (display == nullptr || window == 0)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto focused = focusWindow(display);
    return focused != 0 && isHostWindow(display, focused, window) ? focused : 0;
}

WindowId take(juce::ComponentPeer& peer)
{
    const auto [display, window] = connectionOf(peer);
    if (display == nullptr || window == 0)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto focused = focusWindow(display);
    if (focused != 0 && isInside(display, focused, window))
        return 0;
    // RevertToParent: should the window go, the focus falls back to the host's window.
    auto& x = *juce::X11Symbols::getInstance();
    x.xSetInputFocus(display, window, RevertToParent, CurrentTime);
    x.xFlush(display);
    TRACE(kPriority_Low | kCategory_Basic, "input_focus::take - %lu from %lu", window, focused);
    return focused != 0 && isHostWindow(display, focused, window) ? focused : 0;
}

GiveBack giveBack(juce::ComponentPeer& peer, WindowId previous, bool offer)
{
    const auto [display, window] = connectionOf(peer);
    if (display == nullptr || window == 0)
        return {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto focused = focusWindow(display);
    if (focused == 0 || !isInside(display, focused, window))
        return {};
    const auto topLevel = topLevelOf(display, window);
    if (topLevel == 0 || topLevel == window)
        return {};
    auto& x = *juce::X11Symbols::getInstance();
    // CurrentTime: the give-back follows the plug-in's own take, whatever time that had.
    if (previous != 0 && previous != topLevel && isViewable(display, previous) &&
        isInside(display, previous, topLevel) && !isInside(display, previous, window))
    {
        x.xSetInputFocus(display, previous, RevertToParent, CurrentTime);
        x.xFlush(display);
        TRACE(kPriority_Low | kCategory_Basic, "input_focus::giveBack - %lu to %lu", window, previous);
        return {previous, false};
    }
    x.xSetInputFocus(display, topLevel, RevertToParent, CurrentTime);
    if (offer)
        offerFocus(display, topLevel);
    x.xFlush(display);
    TRACE(kPriority_Low | kCategory_Basic, "input_focus::giveBack - %lu to the top level %lu (%s)", window,
          topLevel, offer ? "offered" : "set");
    return {topLevel, offer};
}
} // namespace input_focus

#else

namespace input_focus
{
bool isEmbedded(juce::ComponentPeer&)
{
    return false;
}
bool holds(juce::ComponentPeer&)
{
    return false;
}
WindowId hostFocus(juce::ComponentPeer&)
{
    return 0;
}
WindowId take(juce::ComponentPeer&)
{
    return 0;
}
GiveBack giveBack(juce::ComponentPeer&, WindowId, bool)
{
    return {};
}
} // namespace input_focus

#endif
