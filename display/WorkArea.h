#pragma once

// Where a window may lie on the desktop, as the desktop tells it now.
//
// The work area is the part of a display that panels and docks leave to windows. On X11 the
// framework's user area is the whole screen (JUCE 7 does not read the window manager's work
// area where XRandR is present) and is not refreshed when a panel comes up, so it is read here
// from the root window's _NET_WORKAREA on every call. Elsewhere the framework's user area is
// the work area. Message thread.

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace work_area
{
// The work area of the display, in the framework's logical coordinates; the display's user
// area when the desktop tells none.
juce::Rectangle<int> of(const juce::Displays::Display& display);

// The primary display's work area; empty without a primary display.
juce::Rectangle<int> ofPrimaryDisplay();

// The work area of the display that holds most of the rectangle (screen coordinates); empty
// when the desktop has no display.
juce::Rectangle<int> around(juce::Rectangle<int> screenArea);

// Sizes a window of the program's own within the primary display's work area as it is now,
// its frame included as far as the window manager has told it, and centres it there: the size
// asked where the work area has room for it. The framework's own centring takes the whole
// screen as it was at the start.
void centre(juce::Component& window, int width, int height);

// The outermost window that holds a peer's window: the host's whole window (its toolbars and
// the window manager's frame) for an editor embedded in a host, the window and its frame for
// a window of the program's own.
struct OuterWindow
{
    juce::Rectangle<int> bounds;  // on the screen, the frame included
    juce::BorderSize<int> around; // what it adds around the peer's window
};

// Measured from the desktop now; nothing where it cannot be (no X11, no connection).
std::optional<OuterWindow> outermostWindow(juce::ComponentPeer& peer);

// The part of a peer's window that the windows it sits in leave on view (a host whose window
// did not follow the size the peer asked for shows only its own size of it), in the peer's
// own coordinates. Measured now; nothing where it cannot be (no X11, no connection).
std::optional<juce::Rectangle<int>> visiblePart(juce::ComponentPeer& peer);
} // namespace work_area
