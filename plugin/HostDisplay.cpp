#include "plugin/HostDisplay.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD

// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/Trace.h"
#include "plugin/DisplayAnchor.h"

namespace host_display
{
namespace
{
// A name Xlib refuses at once, without opening a socket.
constexpr const char* kNoDisplayName = ":none";
// How long an instance waits for the host's X server to answer before it goes without a
// display (a server ends its reset well within it).
constexpr auto kPatienceWithTheDisplay = std::chrono::milliseconds(5000);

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

// Unmade with the library (or at the module's last exit), closing its connection.
DisplayAnchor& anchor()
{
    static DisplayAnchor theAnchor;
    return theAnchor;
}

// Anchors the display the host gave before the framework joins it: false when its server did
// not answer in time, and the framework's connection would wait for it for good.
bool anchorTheHostsDisplay(const std::string& given)
{
    const auto answer = anchor().hold(given, kPatienceWithTheDisplay);
    if (answer == DisplayAnchor::Answer::kAnswered)
        return true;
    if (answer == DisplayAnchor::Answer::kNoAnswer)
    {
        TRACE(kPriority_High | kCategory_UI,
              "host_display - the X display \"%s\" did not answer within %d ms; the plug-in's window "
              "system goes without it (the next one asks again)",
              given.c_str(), static_cast<int>(kPatienceWithTheDisplay.count()));
        return false;
    }
    TRACE(kPriority_Medium | kCategory_UI, "host_display - the X display \"%s\" is not anchored: %s",
          given.c_str(), DisplayAnchor::describe(answer));
    return true;
}

// The VST3 module's choice of display, for as long as the module is entered. JUCE's VST3
// factory tears the framework down, window system included, when the last instance goes, and
// makes it again for the next first instance (its message thread, before any code of ours),
// reading DISPLAY again: so with no display given, DISPLAY names none whenever the framework
// has no window system, not only before the first instance.
std::mutex moduleLock;
int moduleEntries = 0;
bool moduleHasNoDisplay = false;   // the host gave the module no display
bool moduleNamedNoDisplay = false; // DISPLAY now names no display for the module

void nameNoDisplay()
{
    if (moduleNamedNoDisplay)
        return;
    moduleNamedNoDisplay = true;
    ::setenv("DISPLAY", kNoDisplayName, 1);
}

void forgetNoDisplayName()
{
    if (!moduleNamedNoDisplay)
        return;
    moduleNamedNoDisplay = false;
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && std::strcmp(name, kNoDisplayName) == 0)
        ::unsetenv("DISPLAY");
}

// Lives as long as one life of the framework's window system: made after the window system, it
// is unmade just before it at the framework's shutdown (the shutdown list goes backwards), and
// names no display again for the window system the framework makes next.
class NoDisplayForNextWindowSystem final : public juce::DeletedAtShutdown
{
public:
    // Called with moduleLock held, once the window system exists.
    static void ensure()
    {
        if (current == nullptr)
            current = new NoDisplayForNextWindowSystem();
    }

    ~NoDisplayForNextWindowSystem() override
    {
        const std::lock_guard<std::mutex> lock(moduleLock);
        if (current == this)
            current = nullptr;
        if (!moduleHasNoDisplay)
            return;
        nameNoDisplay();
        TRACE(kPriority_Medium | kCategory_UI,
              "host_display - the framework's window system went; the next one gets no display either");
    }

private:
    static NoDisplayForNextWindowSystem* current;
};

NoDisplayForNextWindowSystem* NoDisplayForNextWindowSystem::current = nullptr;
} // namespace

void moduleEntered()
{
    const std::lock_guard<std::mutex> lock(moduleLock);
    if (moduleEntries++ > 0)
        return;
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        moduleHasNoDisplay = moduleNamedNoDisplay = prepareForWindowSystem();
    // The framework's message thread joins the display once the module is entered; one that
    // does not answer is only traced here (the module keeps the host's choice).
    const char* given = std::getenv("DISPLAY");
    if (!moduleHasNoDisplay && isPlugin() && given != nullptr && *given != '\0' &&
        std::strcmp(given, kNoDisplayName) != 0)
        anchorTheHostsDisplay(given);
}

void moduleLeft()
{
    const std::lock_guard<std::mutex> lock(moduleLock);
    if (moduleEntries == 0 || --moduleEntries > 0)
        return;
    moduleHasNoDisplay = false;
    forgetNoDisplayName();
    anchor().release();
}

EntryGuard::EntryGuard()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return;
    namedNoDisplay_ = prepareForWindowSystem();
    if (namedNoDisplay_ || !isPlugin())
        return;
    // Set and not empty, or no display was named.
    const std::string given = std::getenv("DISPLAY");
    if (given == kNoDisplayName || anchorTheHostsDisplay(given))
        return;
    unansweredDisplay_ = given;
    ::setenv("DISPLAY", kNoDisplayName, 1);
}

EntryGuard::~EntryGuard()
{
    if (!unansweredDisplay_.empty())
    {
        ::setenv("DISPLAY", unansweredDisplay_.c_str(), 1);
        return;
    }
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
    // The host's environment is its own again while the window system lives.
    const std::lock_guard<std::mutex> lock(moduleLock);
    if (moduleHasNoDisplay)
        NoDisplayForNextWindowSystem::ensure();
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
