#pragma once

// Gives the X server's first output a mode of its current size refreshed at hz and publishes a
// work area of the whole screen, as a desktop with a window manager does (JUCE reads monitors
// and their rates from XRandR only when a work area is published). Call before JUCE opens the
// display. Returns false when there is no display or the server refuses.
bool reportRefreshRate(int hz);
