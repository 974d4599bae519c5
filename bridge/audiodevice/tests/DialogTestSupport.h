#pragma once

// Real dialog windows under Xvfb: PNG snapshots to look at, and input through the X server
// (testing/XDriver.h), so that a test clicks and types as a user does.

#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/Snapshot.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace dialog_test
{
using namespace std::chrono_literals;

// The dialogs' display has no window manager.
inline const testing_support::XDriver xdriver{{}, testing_support::XDriver::Focus::direct};

// Moves the pointer to a screen point and lets the window see it.
inline bool moveMouse(juce::Point<int> screen)
{
    const bool moved = xdriver.point(screen);
    testing_support::pumpFor(50ms);
    return moved;
}

// Moves the pointer to a point of the component (in its own pixels) and clicks there.
inline bool clickAt(juce::Component& component, juce::Point<int> local)
{
    return moveMouse(component.localPointToGlobal(local)) && xdriver.click();
}

// Presses the left button on one component, moves the pointer in steps onto another and
// releases it there: a drag as a hand makes it.
inline bool dragBetween(juce::Component& from, juce::Component& to)
{
    const auto start = from.localPointToGlobal(from.getLocalBounds().getCentre());
    const auto end = to.localPointToGlobal(to.getLocalBounds().getCentre());
    if (!moveMouse(start) || !xdriver.press())
        return false;
    for (int step = 1; step <= 8; ++step)
    {
        moveMouse(start + (end - start) * step / 8);
        testing_support::pumpFor(50ms);
    }
    const bool released = xdriver.release();
    testing_support::pumpFor(100ms);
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
    return xdriver.key(std::to_string(window), key);
}

inline void writePng(juce::Component& component, const juce::String& name)
{
    ASSERT_TRUE(testing_support::writeSnapshot(component, name));
}
} // namespace dialog_test
