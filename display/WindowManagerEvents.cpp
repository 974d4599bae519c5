#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "display/WindowManagerEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

namespace
{
// Xlib's converter of an event read from the connection into its XEvent (the wire form is
// passed through untouched, so it needs no declaration here).
using WireToEvent = Bool (*)(::Display*, XEvent*, void*);
using SetWireToEvent = WireToEvent (*)(::Display*, int, WireToEvent);

// One display, one hook: the library keeps one connection.
struct HookState
{
    ::Display* display = nullptr;
    SetWireToEvent setWireToEvent = nullptr;
    WireToEvent previousClientMessage = nullptr;
    WireToEvent previousFocusIn = nullptr;
    ::Atom protocols = None;
    ::Atom deleteWindow = None;
    std::function<void()> focusArrived;
    // Bumped when the hook goes: work posted before then is dropped.
    int generation = 0;
};

HookState& state()
{
    static HookState hook;
    return hook;
}

void closeRequested(::Window window)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer(i);
        if (reinterpret_cast<::Window>(peer->getNativeHandle()) != window)
            continue;
        // The other windows of the application answer the close themselves.
        auto* chooser = dynamic_cast<juce::FileChooserDialogBox*>(&peer->getComponent());
        if (chooser == nullptr || !chooser->isVisible())
            return;
        TRACE(kPriority_Medium | kCategory_Basic,
              "WindowManagerEvents - the chooser closed by the window manager");
        // What its Cancel button does: hidden, it leaves its modal state with no file.
        chooser->setVisible(false);
        return;
    }
}

// On the message thread, once the library has handled the events read with this one.
void post(std::function<void()> work)
{
    const int generation = state().generation;
    juce::MessageManager::callAsync(
        [generation, work = std::move(work)]
        {
            if (state().generation == generation && state().display != nullptr)
                work();
        });
}

// Called by Xlib with the connection locked: no Xlib call may be made here.
Bool onClientMessage(::Display* display, XEvent* event, void* wire)
{
    auto& hook = state();
    const Bool made = hook.previousClientMessage(display, event, wire);
    if (made && event->type == ClientMessage && event->xclient.message_type == hook.protocols &&
        static_cast<::Atom>(event->xclient.data.l[0]) == hook.deleteWindow)
    {
        const auto window = event->xclient.window;
        post([window] { closeRequested(window); });
    }
    return made;
}

Bool onFocusIn(::Display* display, XEvent* event, void* wire)
{
    const Bool made = state().previousFocusIn(display, event, wire);
    if (made && event->type == FocusIn)
        post(
            []
            {
                if (state().focusArrived)
                    state().focusArrived();
            });
    return made;
}
} // namespace

struct WindowManagerEvents::Hook
{
    explicit Hook(std::function<void()> focusArrived)
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        // The library's own Xlib, already loaded.
        void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        auto* set =
            xlib != nullptr ? reinterpret_cast<SetWireToEvent>(::dlsym(xlib, "XESetWireToEvent")) : nullptr;
        if (xlib != nullptr)
            ::dlclose(xlib);
        if (display == nullptr || set == nullptr || state().display != nullptr)
        {
            TRACE(kPriority_Medium | kCategory_Basic,
                  "WindowManagerEvents - no X display, no event hook or one hooked already");
            return;
        }
        auto& hook = state();
        auto* x11 = juce::X11Symbols::getInstance();
        hook.protocols = x11->xInternAtom(display, "WM_PROTOCOLS", False);
        hook.deleteWindow = x11->xInternAtom(display, "WM_DELETE_WINDOW", False);
        juce::XWindowSystemUtilities::ScopedXLock lock;
        hook.setWireToEvent = set;
        // Xlib has a converter for every core event (its own, or one set before): passed on to.
        hook.previousClientMessage = set(display, ClientMessage, onClientMessage);
        if (focusArrived)
            hook.previousFocusIn = set(display, FocusIn, onFocusIn);
        hook.focusArrived = std::move(focusArrived);
        hook.display = display;
        installed = true;
    }

    ~Hook()
    {
        auto& hook = state();
        if (!installed)
            return;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            hook.setWireToEvent(hook.display, ClientMessage, hook.previousClientMessage);
            if (hook.previousFocusIn != nullptr)
                hook.setWireToEvent(hook.display, FocusIn, hook.previousFocusIn);
        }
        const int generation = hook.generation;
        hook = HookState{};
        hook.generation = generation + 1;
    }

    bool installed = false; // a second hook of the display installs nothing
};

#else

struct WindowManagerEvents::Hook
{
    explicit Hook(std::function<void()>) {}
};

#endif

WindowManagerEvents::WindowManagerEvents(std::function<void()> focusArrived)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    hook_ = std::make_unique<Hook>(std::move(focusArrived));
}

WindowManagerEvents::~WindowManagerEvents() = default;
