#include "bridge/core/FileNameFocus.h"

namespace ovk
{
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

void FileNameFocus::update(juce::Component* focused)
{
    auto* box = box_.getComponent();
    auto* editor = box != nullptr ? findTextEditor(*box) : nullptr;
    if (editor == nullptr)
    {
        stopListening();
        return;
    }
    // A focused text field takes Escape for itself, so the box's Cancel would never hear it:
    // in the name field Escape cancels the box.
    if (!editor->onEscapeKey)
        editor->onEscapeKey = [safeBox = juce::Component::SafePointer<juce::Component>(box)]
        {
            if (safeBox != nullptr)
                safeBox->exitModalState(0);
        };
    if (focused != box || !box->isShowing())
        return;
    editor->grabKeyboardFocus();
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
} // namespace ovk
