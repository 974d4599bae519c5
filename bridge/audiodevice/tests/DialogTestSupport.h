#pragma once

// Real dialog windows under Xvfb: PNG snapshots to look at, and synthetic input through
// xdotool (the X server's XTEST extension), so that a test clicks and types as a user does.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/PrivateDisplay.h"
#include "testing/Snapshot.h"
#include "testing/TestSupport.h"

namespace dialog_test
{
inline bool haveXdotool()
{
    return testing_support::hasDisplay() && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

inline bool runXdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves the pointer to a screen point and lets the window see it. (No --sync: it waits for
// a motion event, which a move onto the pointer's own position never gives.)
inline bool moveMouse(juce::Point<int> screen)
{
    const bool moved = runXdotool("mousemove " + std::to_string(screen.x) + " " + std::to_string(screen.y));
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    return moved;
}

// Moves the pointer to a point of the component (in its own pixels) and clicks there.
inline bool clickAt(juce::Component& component, juce::Point<int> local)
{
    const auto screen = component.localPointToGlobal(local);
    return moveMouse(screen) && runXdotool("click 1");
}

// Presses the left button on one component, moves the pointer in steps onto another and
// releases it there: a drag as a hand makes it.
inline bool dragBetween(juce::Component& from, juce::Component& to)
{
    const auto start = from.localPointToGlobal(from.getLocalBounds().getCentre());
    const auto end = to.localPointToGlobal(to.getLocalBounds().getCentre());
    auto moveTo = [](juce::Point<int> p) { return moveMouse(p); };
    if (!moveTo(start) || !runXdotool("mousedown 1"))
        return false;
    for (int step = 1; step <= 8; ++step)
    {
        moveTo(start + (end - start) * step / 8);
        testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    const bool released = runXdotool("mouseup 1");
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    return released;
}

// Gives the component's window the keyboard focus and types a key (xdotool's key names:
// "Return", "shift+Return").
inline bool pressKey(juce::Component& component, const std::string& key)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
    const auto window = reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
    runXdotool("windowfocus --sync " + std::to_string(window));
    return runXdotool("key " + key);
}

inline void writePng(juce::Component& component, const juce::String& name)
{
    ASSERT_TRUE(testing_support::writeSnapshot(component, name));
}

// Lets queued messages run for a while (repaints, async updates), with no condition.
inline void pumpFor(std::chrono::milliseconds time)
{
    testing_support::pumpUntil([] { return false; }, time);
}
} // namespace dialog_test
