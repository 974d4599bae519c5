#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace standalone
{
// Moves a window on the desktop that reaches past the work area of its display back into
// it (up and to the left first), so that a window that grew keeps its corner and its
// bottom row (the settings panel's "OK") on the screen. A window larger than the work area
// keeps its top left corner in it.
void keepOnScreen(juce::Component& window);
} // namespace standalone
