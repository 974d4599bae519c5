#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace juce
{
class ApplicationCommandManager;
class ApplicationCommandTarget;
} // namespace juce

// The few places where the helper application touches the operating system beyond JUCE,
// or the desktop through JUCE.
// On macOS they turn the process into a UI-element process and clear the menu bar; on
// Linux there is no Dock and no global menu bar, so they do nothing.
namespace helper_platform
{
// No Dock icon and no menu bar from here on.
void makeUIElementProcess();
// Leaves no menu-bar model installed.
void clearMainMenu();
// The command manager through which the menu bar's quit command reaches the application
// (macOS). Elsewhere none: there it would open the X display (JUCE's desktop) for a menu
// the helper never has, and Xlib ends a process whose display goes away.
std::unique_ptr<juce::ApplicationCommandManager>
makeQuitCommandManager(juce::ApplicationCommandTarget& target);
// Drops the framework's default look and feel, where the helper made the desktop that
// holds it (macOS).
void releaseDefaultLookAndFeel();
// The folder of the application bundle (macOS) or, elsewhere, of the executable.
juce::File applicationBundleDirectory();
} // namespace helper_platform
