#pragma once

// Test and benchmark programs get a private display (xvfb-run -a) or none. JUCE opens
// $DISPLAY, or ":0.0" when it is unset, as soon as anything asks for a screen (a window, the
// desktop's displays, a font's scale): a program started without a display would join
// whatever X server owns :0 on the machine, and die when that server goes. So a program
// started without DISPLAY is given a name no X server can have (Xlib refuses it without
// opening a socket), which the programs it starts inherit. Header only: benchmark mains that
// link nothing of JUCE use it too.

#include <cstdlib>
#include <cstring>

namespace testing_support
{
// The display of a program that has none.
inline constexpr const char* kNoDisplay = ":none";

// Called first in every test and benchmark main, before JUCE starts.
inline void useOnlyAPrivateDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0')
        return;
    ::setenv("DISPLAY", kNoDisplay, 1);
}

// Whether the program was given a display.
inline bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' && std::strcmp(display, kNoDisplay) != 0;
}

// A test program whose tests show windows, type or click asks for an X server of its own
// (OwnDisplay.cpp, linked into every gui and system test program). Given a display, its main
// puts a fresh bare Xvfb of the same kind in its place for the tests it runs (ctest runs one
// per program), so that no key, click, focus, pointer or window left on the shared display by
// a test before it, or shown there by one beside it, reaches them. Given none, it stays so.
inline bool& ownDisplayRequested()
{
    static bool requested = false;
    return requested;
}

struct OwnDisplayRequest
{
    OwnDisplayRequest() { ownDisplayRequested() = true; }
};
} // namespace testing_support
