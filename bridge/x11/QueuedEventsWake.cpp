#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "bridge/x11/QueuedEventsWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/Trace.h"

#if JUCE_LINUX || JUCE_BSD

namespace
{
// Often enough that no one sees a window wait for its paint.
constexpr int kWatchMilliseconds = 40;
} // namespace

struct QueuedEventsWake::Watch : juce::Timer
{
    Watch() { startTimer(kWatchMilliseconds); }
    ~Watch() override { stopTimer(); }

    void timerCallback() override
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        if (display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
            return;
        auto* x11 = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what is queued already: this reads nothing from the connection.
        const int waiting = x11->xEventsQueued(display, QueuedAlready);
        if (waiting == 0)
            return;
        if (wakeType == None)
            wakeType = x11->xInternAtom(display, "TESSEL_GANTRY_WAKE", False);
        // The library ignores a client message of a type it does not know.
        const auto window = reinterpret_cast<::Window>(juce::ComponentPeer::getPeer(0)->getNativeHandle());
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = window;
        wake.xclient.message_type = wakeType;
        wake.xclient.format = 32;
        x11->xSendEvent(display, window, False, NoEventMask, &wake);
        x11->xFlush(display);
        TRACE(kPriority_Low | kCategory_Basic, "QueuedEventsWake - %d events waited in the queue", waiting);
    }

    ::Atom wakeType = None;
};

#else

struct QueuedEventsWake::Watch
{
};

#endif

QueuedEventsWake::QueuedEventsWake() : watch_(std::make_unique<Watch>()) {}

QueuedEventsWake::~QueuedEventsWake() = default;
