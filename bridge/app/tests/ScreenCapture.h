#pragma once

#include <juce_graphics/juce_graphics.h>

namespace testing_support
{
// The screen area of an X window of this display (the whole screen for 0) as the X server
// shows it, windows above it included: what another process shows. An invalid image when
// it cannot be read (a window that lies partly off the screen included).
juce::Image captureXWindow(unsigned long windowId);
} // namespace testing_support
