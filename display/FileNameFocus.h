#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The library's own file chooser (where the platform has none) opens with the keyboard focus
// on its window, so typed keys go nowhere until its file-name field is clicked. Made right
// after a chooser was launched (the bridge's, the standalone plug-in's), this puts the focus in
// that field, the suggested name selected the first time so that typing replaces it.
//
// It follows the focus, not the clock. The library gives a component the focus only while
// its window has the platform's focus, which a window manager hands a new window some time
// after it is shown (seconds on a busy machine); and when that focus arrives the library
// gives it to the box itself, away from a field focused before. So whenever the focus lands
// on the box itself while the box is shown, it goes on into the field. A click of the user's
// on another part of the box (the file list) is left alone, and so is focus that leaves the
// box for another program. Escape in any of the box's text fields (the file name, the folder's
// path while it is edited) cancels the box: a field would otherwise keep the key from the
// box's Cancel. Nothing is done for a platform's own dialog (no box) or once the box is gone.
// Message thread only.
class FileNameFocus : private juce::FocusChangeListener, private juce::KeyListener
{
public:
    FileNameFocus();
    ~FileNameFocus() override;

    // The visible text field of a component's tree, depth first; null when there is none.
    static juce::TextEditor* findTextEditor(juce::Component& parent);

private:
    void globalFocusChanged(juce::Component* focused) override;
    // A focused text field hears its keys after its key listeners, this among them.
    bool keyPressed(const juce::KeyPress& key, juce::Component* field) override;
    void update(juce::Component* focused);
    void cancelOnEscapeIn(juce::Component* focused);
    void stopListening();

    juce::Component::SafePointer<juce::FileChooserDialogBox> box_;
    std::vector<juce::Component::SafePointer<juce::TextEditor>> fields_; // heard for Escape
    bool listening_ = false;
    bool selected_ = false; // the suggested name was selected once

    JUCE_DECLARE_NON_COPYABLE(FileNameFocus)
};
