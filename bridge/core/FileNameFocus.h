#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ovk
{
// The library's own save chooser (where the platform has none) opens with the keyboard focus
// on its window, so typed keys go nowhere until its file-name field is clicked. Made right
// after a chooser was launched, this puts the focus in that field, the suggested name
// selected the first time so that typing replaces it.
//
// It follows the focus, not the clock. The library gives a component the focus only while
// its window has the platform's focus, which a window manager hands a new window some time
// after it is shown (seconds on a busy machine); and when that focus arrives the library
// gives it to the box itself, away from a field focused before. So whenever the focus lands
// on the box itself while the box is shown, it goes on into the field. A click of the user's
// on another part of the box (the file list) is left alone, and so is focus that leaves the
// box for another program. Escape in the field cancels the box (the field would otherwise
// keep the key from the box's Cancel). Nothing is done for a platform's own dialog (no box)
// or once the box is gone. Message thread only.
class FileNameFocus : private juce::FocusChangeListener
{
public:
    FileNameFocus();
    ~FileNameFocus() override;

    // The visible text field of a component's tree, depth first; null when there is none.
    static juce::TextEditor* findTextEditor(juce::Component& parent);

private:
    void globalFocusChanged(juce::Component* focused) override;
    void update(juce::Component* focused);
    void stopListening();

    juce::Component::SafePointer<juce::FileChooserDialogBox> box_;
    bool listening_ = false;
    bool selected_ = false; // the suggested name was selected once

    JUCE_DECLARE_NON_COPYABLE(FileNameFocus)
};
} // namespace ovk
