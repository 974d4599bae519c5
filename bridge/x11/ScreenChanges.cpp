#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "bridge/x11/ScreenChanges.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

#include <atomic>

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
    WireToEvent previousPropertyNotify = nullptr;
    WireToEvent previousConfigureNotify = nullptr;
    ::Window root = 0;
    ::Atom workArea = None;
    std::function<void()> onChange;
    // A change is being handed to the message thread: the events of one change come together.
    std::atomic<bool> pending{false};
    // Bumped when the hook goes: work posted before then is dropped.
    int generation = 0;
};

HookState& state()
{
    static HookState hook;
    return hook;
}

constexpr auto kBasic = kPriority_Medium | kCategory_Basic;

// The library reads its displays again through its peers' own entry (it tells every window of
// a change); a class of peers is let in, and no peer of this one is ever made.
struct DisplaysReader : juce::ComponentPeer
{
    using juce::ComponentPeer::forceDisplayUpdate;
};

void follow()
{
    auto& hook = state();
    hook.pending = false;
    // The library's displays read again: the screen's size, and the windows told of it.
    DisplaysReader::forceDisplayUpdate();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        TRACE(kBasic, "ScreenChanges - the screen is %s", display->totalArea.toString().toRawUTF8());
    if (hook.onChange)
        hook.onChange();
}

// Called by Xlib with the connection locked: no Xlib call may be made here, and the work goes
// to the message thread, after the library has handled the events read with this one.
void changed()
{
    auto& hook = state();
    if (hook.pending.exchange(true))
        return;
    const int generation = hook.generation;
    juce::MessageManager::callAsync(
        [generation]
        {
            if (state().generation == generation && state().display != nullptr)
                follow();
        });
}

Bool onPropertyNotify(::Display* display, XEvent* event, void* wire)
{
    auto& hook = state();
    const Bool made = hook.previousPropertyNotify(display, event, wire);
    if (made && event->type == PropertyNotify && event->xproperty.window == hook.root &&
        event->xproperty.atom == hook.workArea)
        changed();
    return made;
}

Bool onConfigureNotify(::Display* display, XEvent* event, void* wire)
{
    auto& hook = state();
    const Bool made = hook.previousConfigureNotify(display, event, wire);
    if (made && event->type == ConfigureNotify && event->xconfigure.window == hook.root)
        changed();
    return made;
}
} // namespace

struct ScreenChanges::Hook
{
    explicit Hook(std::function<void()> onChange)
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        // The library's own Xlib, already loaded.
        void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        auto* set =
            xlib != nullptr ? reinterpret_cast<SetWireToEvent>(::dlsym(xlib, "XESetWireToEvent")) : nullptr;
        if (xlib != nullptr)
            ::dlclose(xlib);
        if (display == nullptr || set == nullptr)
        {
            TRACE(kBasic, "ScreenChanges - no X display or no event hook");
            return;
        }
        auto& hook = state();
        auto* x11 = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        hook.root = x11->xRootWindow(display, x11->xDefaultScreen(display));
        hook.workArea = x11->xInternAtom(display, "_NET_WORKAREA", False);
        hook.onChange = std::move(onChange);
        hook.setWireToEvent = set;
        // Xlib has a converter for every core event (its own, or one set before): passed on to.
        hook.previousPropertyNotify = set(display, PropertyNotify, onPropertyNotify);
        hook.previousConfigureNotify = set(display, ConfigureNotify, onConfigureNotify);
        hook.display = display;
        // The root window's property changes and its new size, beside what this client hears of
        // it already.
        XWindowAttributes attributes{};
        const long heard =
            x11->xGetWindowAttributes(display, hook.root, &attributes) != 0 ? attributes.your_event_mask : 0L;
        x11->xSelectInput(display, hook.root, heard | PropertyChangeMask | StructureNotifyMask);
        x11->xFlush(display);
    }

    ~Hook()
    {
        auto& hook = state();
        if (hook.display == nullptr)
            return;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            hook.setWireToEvent(hook.display, PropertyNotify, hook.previousPropertyNotify);
            hook.setWireToEvent(hook.display, ConfigureNotify, hook.previousConfigureNotify);
        }
        hook.display = nullptr;
        hook.onChange = nullptr;
        hook.pending = false;
        ++hook.generation;
    }
};

#else

struct ScreenChanges::Hook
{
    explicit Hook(std::function<void()>) {}
};

#endif

ScreenChanges::ScreenChanges(std::function<void()> onChange)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    hook_ = std::make_unique<Hook>(std::move(onChange));
}

ScreenChanges::~ScreenChanges() = default;
