#pragma once

#include <functional>
#include <memory>

// Two events of the X server that the library handles without the answer a desktop expects:
// - the window manager's close of a window (Alt+F4, a close button), which the library's own
//   file chooser ignores: there it is now the chooser's Cancel;
// - the keyboard focus arriving at one of the application's windows, told to the owner (the
//   bridge reads the modifier keys again from the keyboard then: a key that the window manager
//   binds (Alt+F4) can close the window that had the focus while the key is still held; the
//   library then knew Alt only as pressed, its release going to no window of the application,
//   and every later key (Escape, Ctrl+Q) came with Alt and did nothing until a click).
// The library offers no hook for either; Xlib shows a client each event as it is read from the
// connection, where this notes them and acts on the message thread after the library has
// handled them. Made once the application has shown a window (the library's connection is
// open then). Elsewhere than on X11 it does nothing. Message thread.
class WindowManagerEvents
{
public:
    // focusArrived: run on the message thread after each arrival of the focus; none, none run.
    explicit WindowManagerEvents(std::function<void()> focusArrived = {});
    ~WindowManagerEvents();
    WindowManagerEvents(const WindowManagerEvents&) = delete;
    WindowManagerEvents& operator=(const WindowManagerEvents&) = delete;

private:
    struct Hook;
    std::unique_ptr<Hook> hook_;
};
