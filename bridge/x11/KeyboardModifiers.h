#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The library knows the keyboard's shift, control and alt keys only from their own presses
// and releases (a mouse event tells it again). A release that the window manager keeps to
// itself never reaches it: after Alt+F4, which the window manager binds, the library took
// every later key as pressed with Alt, so the "Unsaved Changes" prompt that Alt+F4 opened
// heard "Alt+Return" and "Alt+Escape" and answered neither, until the mouse moved over a
// window of the application. Message thread.
namespace keyboard_modifiers
{
// Sets the library's idea of the shift, control and alt keys to what the window system says
// they are now, and returns the result (mouse buttons as the library knows them). Where the
// window system tells the modifiers with every key (not X11), returns them unchanged.
juce::ModifierKeys refresh();

// The modifiers of a key press less those the library took as held but the window system
// says are not (refreshing them as refresh() does): a window's own reading of its keys.
juce::ModifierKeys withoutStale(const juce::ModifierKeys& modifiers);

// Refreshes them whenever the keyboard focus moves within the application: a window that a
// key of the window manager's opened or focused starts from the keys as they are.
class RefreshOnFocusChange : private juce::FocusChangeListener
{
public:
    RefreshOnFocusChange();
    ~RefreshOnFocusChange() override;

private:
    void globalFocusChanged(juce::Component*) override { refresh(); }

    JUCE_DECLARE_NON_COPYABLE(RefreshOnFocusChange)
};
} // namespace keyboard_modifiers
