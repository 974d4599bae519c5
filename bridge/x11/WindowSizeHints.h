#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace window_size_hints
{
// Tells the window manager the smallest and largest size of the peer's window (the framework's
// logical pixels, the window manager's frame included as the framework's limits are), so that
// its own resize (Alt+drag, a resize request of another client) keeps to them. The framework
// tells none for a window whose title bar it draws, and every move or resize it makes of any
// window takes back what it told. Nothing where there is no X11. Message thread.
void tell(juce::ComponentPeer& peer, juce::Point<int> smallest, juce::Point<int> largest);
} // namespace window_size_hints
