#pragma once

// The X input focus of a plug-in window that sits inside a host's window.
//
// An X server sends keys to the window that has the input focus, and a host's window manager
// gives that to the host's top-level window whenever the user clicks into it, also into the
// plug-in's part of it. The framework takes the focus back for its own window when one of its
// components takes the keyboard, but its peer then counts the window as having lost and won
// the keyboard again, and gives it to whatever component had it before (a button clicked
// earlier), not to the field just clicked into. So a window inside a host takes the keyboard
// for its text fields through this layer and gives it back to the host's window after.
//
// Where the keyboard goes back to matters as much as that it goes back: a host's toolkit keeps
// the X input focus in a window of its own inside its top-level window (GTK's focus window, a
// child of it) and counts its window as focused only while that window has it; given to the
// top-level window itself, the keys reach the host's window but the toolkit takes none of them
// as its shortcuts. So the focus goes back to the window inside the host's top-level window
// that had it before the plug-in's window took it, as far as that is known (`hostFocus`), and
// else to the top-level window as the window manager gives it (ICCCM's WM_TAKE_FOCUS to a
// window that asks for it, which lets the toolkit choose its own focus window; the caller
// leaves the offer out for a host that answers it by focusing the plug-in's window).
//
// X11 only; elsewhere a window is never inside a host's in this sense and every call is a
// no-op. Message thread; the framework's own connection to the X server is used, since the
// windows are the framework's.

namespace juce
{
class ComponentPeer;
}

namespace input_focus
{
// An X window id; 0 for none.
using WindowId = unsigned long;

// Whether the peer's window is a child of another program's top-level window (a host's plug-in
// window) rather than a top-level window of its own.
bool isEmbedded(juce::ComponentPeer& peer);

// Whether the peer's window, or a window inside it, has the input focus.
bool holds(juce::ComponentPeer& peer);

// The window with the input focus when it is one of the host's: the top-level window the
// peer's window sits in or one inside it, outside the peer's window. 0 otherwise.
WindowId hostFocus(juce::ComponentPeer& peer);

// Gives the peer's window the input focus unless it holds it already; returns the host's
// window that had it (hostFocus before the change), 0 when none did.
WindowId take(juce::ComponentPeer& peer);

// When the peer's window holds the input focus, gives it back to the host, so that keys reach
// the host as before the peer's window took them: to `previous` (a window hostFocus named) when
// it is one inside the top-level window and still shown, else to the top-level window the peer's
// window sits in, as the window manager gives it, offering WM_TAKE_FOCUS when `offer` is set.
struct GiveBack
{
    WindowId to = 0; // 0: the peer's window did not hold the focus
    bool offered = false;
};
GiveBack giveBack(juce::ComponentPeer& peer, WindowId previous, bool offer);
} // namespace input_focus
