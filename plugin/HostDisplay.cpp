#include "plugin/HostDisplay.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/Trace.h"

namespace host_display
{
namespace
{
// A name Xlib refuses at once, without opening a socket.
constexpr const char* kNoDisplayName = ":none";

using IOErrorHandler = int (*)(::Display*);
using IOErrorExitHandler = void (*)(::Display*, void*);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using SetIOErrorExitHandler = void (*)(::Display*, IOErrorExitHandler, void*);
using ConnectionNumber = int (*)(::Display*);
using UnlockDisplay = int (*)(::Display*);

std::atomic<bool> lost{false};

// Xlib's I/O-error handler is one for the whole process; the exit that follows it is per
// connection (libX11 1.7 and later). The plug-in takes both for its own connection only and
// hands every other connection's error to the handler it found, so the host's own windows
// keep whatever the host chose.
//
// One guard lives as long as the framework's window system, and a little longer: made before
// it, it is unmade after it at the framework's shutdown (the shutdown list goes backwards),
// so that closing a display that went away unnoticed is still guarded.
class LossGuard final : public juce::DeletedAtShutdown
{
public:
    static LossGuard* current;

    // Called before the framework makes its window system.
    static void prepare()
    {
        if (current == nullptr)
            current = new LossGuard();
    }

    // Guards the framework's connection to display.
    static void guard(::Display* display)
    {
        prepare();
        current->watch(display);
    }

    ~LossGuard() override
    {
        // Give Xlib back what it had, unless someone else has taken the handler since.
        if (previous_ != nullptr)
        {
            const auto handlerNow = setHandler_(previous_);
            if (handlerNow != &onIOError)
                setHandler_(handlerNow);
        }
        if (current == this)
            current = nullptr;
    }

private:
    // A library unloaded while the framework still runs must not leave Xlib a handler in it.
    struct LibraryUnload
    {
        ~LibraryUnload() { delete current; }
    };

    LossGuard()
    {
        // Made after the framework's shutdown list, so unmade before it goes.
        static const LibraryUnload unload;
        setHandler_ = reinterpret_cast<SetIOErrorHandler>(xlib_.getFunction("XSetIOErrorHandler"));
        setExitHandler_ =
            reinterpret_cast<SetIOErrorExitHandler>(xlib_.getFunction("XSetIOErrorExitHandler"));
        connectionNumber_ = reinterpret_cast<ConnectionNumber>(xlib_.getFunction("XConnectionNumber"));
        unlockDisplay_ = reinterpret_cast<UnlockDisplay>(xlib_.getFunction("XUnlockDisplay"));
    }

    void watch(::Display* display)
    {
        if (display == display_)
            return;
        if (setHandler_ == nullptr || setExitHandler_ == nullptr || connectionNumber_ == nullptr ||
            unlockDisplay_ == nullptr)
        {
            // An Xlib older than 1.7 ends the process whatever the handler does.
            TRACE(kPriority_High | kCategory_UI,
                  "host_display::LossGuard - this Xlib cannot survive a lost display");
            return;
        }
        display_ = display;
        setExitHandler_(display_, &onLost, nullptr);
        if (previous_ == nullptr)
            previous_ = setHandler_(&onIOError);
        TRACE(kPriority_Medium | kCategory_UI, "host_display::LossGuard - watching the display for its loss");
    }

    static int onIOError(::Display* display)
    {
        if (current == nullptr)
            return 0;
        if (display == current->display_)
            return 0; // onLost follows
        return current->previous_ != nullptr ? current->previous_(display) : 0;
    }

    static void onLost(::Display* display, void*)
    {
        lost = true;
        TRACE(kPriority_High | kCategory_UI,
              "host_display::onLost - the X display went away; the plug-in no longer uses it");
        if (current == nullptr)
            return;
        // Xlib takes the display's lock for the exit it expects and keeps it when the exit
        // handler returns; held, it would stop every other thread's next call on the display
        // (the framework's shutdown closes it from another thread).
        current->unlockDisplay_(display);
        // The connection's socket stays readable at its end: stop the framework's event loop
        // from reading it. Xlib itself turns every later call on this display into a no-op.
        juce::LinuxEventLoop::unregisterFdCallback(current->connectionNumber_(display));
    }

    juce::DynamicLibrary xlib_{"libX11.so.6"};
    SetIOErrorHandler setHandler_ = nullptr;
    SetIOErrorExitHandler setExitHandler_ = nullptr;
    ConnectionNumber connectionNumber_ = nullptr;
    UnlockDisplay unlockDisplay_ = nullptr;
    ::Display* display_ = nullptr;
    IOErrorHandler previous_ = nullptr;
};

LossGuard* LossGuard::current = nullptr;

// A standalone application owns its display: the framework's own handling stays.
bool isPlugin()
{
    return !juce::JUCEApplicationBase::isStandaloneApp();
}

// Called before the framework makes its window system, which reads DISPLAY once and falls
// back to ":0.0": when the host gave no display, DISPLAY names one no server can have (true
// then); otherwise the loss guard is made first.
bool prepareForWindowSystem()
{
    const char* given = std::getenv("DISPLAY");
    if (given == nullptr || *given == '\0')
    {
        ::setenv("DISPLAY", kNoDisplayName, 1);
        return true;
    }
    if (isPlugin())
        LossGuard::prepare();
    return false;
}

// Whether moduleEntered named no display in the host's environment.
bool moduleNamedNoDisplay = false;

void forgetNoDisplayName()
{
    if (!moduleNamedNoDisplay)
        return;
    moduleNamedNoDisplay = false;
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && std::strcmp(name, kNoDisplayName) == 0)
        ::unsetenv("DISPLAY");
}
} // namespace

void moduleEntered()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        moduleNamedNoDisplay = prepareForWindowSystem();
}

void moduleLeft()
{
    forgetNoDisplayName();
}

EntryGuard::EntryGuard()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        namedNoDisplay_ = prepareForWindowSystem();
}

EntryGuard::~EntryGuard()
{
    if (namedNoDisplay_)
    {
        ::unsetenv("DISPLAY");
        if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
            TRACE(kPriority_Medium | kCategory_UI,
                  "host_display::EntryGuard - the host gave no display; none is used");
        return;
    }
    const auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem != nullptr && windowSystem->getDisplay() != nullptr && isPlugin())
        LossGuard::guard(windowSystem->getDisplay());
}

void useOnlyTheHostsDisplay()
{
    {
        const EntryGuard guard;
        juce::XWindowSystem::getInstance();
    }
    forgetNoDisplayName();
}

bool displayWasLost()
{
    return lost;
}
} // namespace host_display

#else

namespace host_display
{
void useOnlyTheHostsDisplay() {}

void moduleEntered() {}

void moduleLeft() {}

EntryGuard::EntryGuard() {}

EntryGuard::~EntryGuard() {}

bool displayWasLost()
{
    return false;
}
} // namespace host_display

#endif
