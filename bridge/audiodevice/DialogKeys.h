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

// Gives the keyboard focus to the dialog's content itself, where no key changes anything:
// without this the window hands it to its first control, where an arrow key changes a
// setting at once. Keys the content does not take reach the window. Call once the window
// is showing and modal.
void focusContent(juce::Component& content);
} // namespace dialog_keys
