#pragma once

#include <functional>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace window_size_hints
{
// Tells the window manager the smallest and largest size of the peer's window (the framework's
// logical pixels, the window manager's frame included as the framework's limits are), so that
// its own resize (Alt+drag, a resize request of another client) keeps to them. The framework
// tells none for a window whose title bar it draws, and every move or resize it makes of any
// window takes back what it told. Nothing where there is no X11. Message thread.
void tell(juce::ComponentPeer& peer, juce::Point<int> smallest, juce::Point<int> largest);

// A window's smallest and largest size, as `tell` takes them.
struct Limits
{
    juce::Point<int> smallest;
    juce::Point<int> largest;
};

// The limits a window of the application's keeps; nothing for one the framework is left to.
// Called on the message thread while the X connection is locked: it makes no call to X.
using LimitsOf = std::function<std::optional<Limits>(juce::ComponentPeer&)>;

// Told of a window of the application's just before it is mapped (its limits told already).
using Showing = std::function<void(juce::ComponentPeer&)>;

// From now on every write of a window's size hints by the framework carries the window's
// limits, and a window is told them just before it is mapped: a window manager that sizes a
// window in the moment it shows (or a user as quick) meets its limits from the first. Until
// `stopKeeping`. Message thread.
void keepInEveryWrite(LimitsOf limitsOf, Showing showing);
void stopKeeping();

// The size the application last asked for the peer's window (its moves and resizes, as the
// framework writes them into the window's hints; logical pixels), not a size the window manager
// gave it since; nothing before `keepInEveryWrite` or before the first. Message thread.
std::optional<juce::Point<int>> askedSize(juce::ComponentPeer& peer);
} // namespace window_size_hints
