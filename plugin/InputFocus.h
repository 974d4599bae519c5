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
// X11 only; elsewhere a window is never inside a host's in this sense and every call is a
// no-op. Message thread; the framework's own connection to the X server is used, since the
// windows are the framework's.

namespace juce
{
class ComponentPeer;
}

namespace input_focus
{
// Whether the peer's window is a child of another program's top-level window (a host's plug-in
// window) rather than a top-level window of its own.
bool isEmbedded(juce::ComponentPeer& peer);

// Whether the peer's window, or a window inside it, has the input focus.
bool holds(juce::ComponentPeer& peer);

// Gives the peer's window the input focus unless it holds it already.
void take(juce::ComponentPeer& peer);

// When the peer's window holds the input focus, gives it to the top-level window that the
// peer's window sits in, so that keys reach the host again.
void giveBack(juce::ComponentPeer& peer);
} // namespace input_focus
