/*
 * Moves the keyboard focus from a modal file chooser box into its text field and lets Escape
 * dismiss the box. The constructor takes the chooser that is modal at that moment and registers
 * for desktop focus changes. Each change goes through update(), which hooks the focused field for
 * Escape, forwards the focus and selects the text once. Listening ends for good once the box or
 * its visible field is gone.
 */
#include "display/FileNameFocus.h"

FileNameFocus::FileNameFocus()
    : box_(dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent()))
{
    if (box_ == nullptr)
        return;
    juce::Desktop::getInstance().addFocusChangeListener(this);
    listening_ = true;
    // Where the box's window has the focus already, this takes it now.
    update(box_.getComponent());
}

FileNameFocus::~FileNameFocus()
{
    stopListening();
    for (auto& field : fields_)
        if (field != nullptr)
            field->removeKeyListener(this);
}

juce::TextEditor* FileNameFocus::findTextEditor(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child); editor != nullptr && editor->isVisible())
            return editor;
        if (auto* found = findTextEditor(*child))
            return found;
    }
    return nullptr;
}

void FileNameFocus::globalFocusChanged(juce::Component* focused)
{
    update(focused);
}

bool FileNameFocus::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // With whatever modifier the library takes as held (Alt, after the window manager's Alt+F4).
    if (!key.isKeyCode(juce::KeyPress::escapeKey) || box_ == nullptr)
        return false;
    box_->exitModalState(0); // what its Cancel does: no file
    return true;
}

void FileNameFocus::cancelOnEscapeIn(juce::Component* focused)
{
    auto* field = dynamic_cast<juce::TextEditor*>(focused);
    if (field == nullptr || box_ == nullptr || !box_->isParentOf(field))
        return;
    // Entries of deleted fields have turned null and never match, so each live field is hooked and
    // stored once.
    for (auto& known : fields_)
        if (known == field)
            return;
    field->addKeyListener(this);
    fields_.emplace_back(field);
}

void FileNameFocus::update(juce::Component* focused)
{
    auto* box = box_.getComponent();
    auto* editor = box != nullptr ? findTextEditor(*box) : nullptr;
    if (editor == nullptr)
    {
        stopListening();
        return;
    }
    cancelOnEscapeIn(focused);
    if (focused != box || !box->isShowing())
        return;
    editor->grabKeyboardFocus(); // which comes back here for the field
    // The grab fails while the window lacks the platform's focus, so selected_ is set only after a
    // real success. Later returns keep the user's cursor.
    if (editor->hasKeyboardFocus(false) && !selected_)
    {
        editor->selectAll();
        selected_ = true;
    }
}

void FileNameFocus::stopListening()
{
    if (listening_)
        juce::Desktop::getInstance().removeFocusChangeListener(this);
    listening_ = false;
}
