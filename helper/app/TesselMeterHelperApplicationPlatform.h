#pragma once

#include <juce_core/juce_core.h>

// The few places where the helper application touches the operating system beyond JUCE.
// On macOS they turn the process into a UI-element process and clear the menu bar; on
// Linux there is no Dock and no global menu bar, so they do nothing.
namespace helper_platform
{
// No Dock icon and no menu bar from here on.
void makeUIElementProcess();
// Leaves no menu-bar model installed.
void clearMainMenu();
// The folder of the application bundle (macOS) or, elsewhere, of the executable.
juce::File applicationBundleDirectory();
} // namespace helper_platform
