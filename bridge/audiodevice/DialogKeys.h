#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keys every dialog of the bridge answers as a desktop dialog does: a plain Return
// confirms (keeps what was chosen), a plain Escape cancels (never starts a save). A key that
// a control takes first (a text field's Return, an open list's Escape) does not reach the
// window. Message thread only.
namespace dialog_keys
{
enum class Meaning
{
    none,
    confirm,
    cancel
};

// What a key pressed in a dialog window asks for: Return or Escape with no modifier.
Meaning of(const juce::KeyPress& key);

// A plain Space presses the button that has the keyboard focus (the OK button reached by Tab),
// as on a desktop: JUCE's buttons take only Return. True when it did.
bool pressFocusedButton(const juce::KeyPress& key);

// Tab or Shift+Tab while the focus rests on the dialog's window or content (as it opens):
// the first or last of the content's Tab stops takes it. The library moves it on from a
// control, but not from a window, which keeps it once the window manager has focused the
// window. True when it moved the focus.
bool tabIntoContent(const juce::KeyPress& key, juce::Component& content);

// Gives the keyboard focus to the dialog's content itself, where no key changes anything:
// without this the window hands it to its first control, where an arrow key changes a
// setting at once. Keys the content does not take reach the window; Tab passes it by (see
// TabStops, which the content's traverser must be). Call once the window is showing and modal.
void focusContent(juce::Component& content);
} // namespace dialog_keys
