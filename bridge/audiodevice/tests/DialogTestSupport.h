#pragma once

// Real dialog windows under Xvfb: PNG snapshots to look at, and synthetic input through
// xdotool (the X server's XTEST extension), so that a test clicks and types as a user does.

#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/TestSupport.h"

namespace dialog_test
{
inline bool haveXdotool()
{
    return std::getenv("DISPLAY") != nullptr && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

inline bool runXdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves the pointer to a point of the component (in its own pixels) and clicks there.
inline bool clickAt(juce::Component& component, juce::Point<int> local)
{
    const auto screen = component.localPointToGlobal(local);
    return runXdotool("mousemove --sync " + std::to_string(screen.x) + " " + std::to_string(screen.y)) &&
           runXdotool("click 1");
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
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                   .getParentDirectory()
                   .getChildFile("widget-snapshots");
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    const auto image = component.createComponentSnapshot(component.getLocalBounds());
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    std::cout << "snapshot: " << file.getFullPathName() << std::endl;
}

// Lets queued messages run for a while (repaints, async updates), with no condition.
inline void pumpFor(std::chrono::milliseconds time)
{
    testing_support::pumpUntil([] { return false; }, time);
}
} // namespace dialog_test
