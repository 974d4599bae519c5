/*
 * Shows a modal question with three answers and runs the callback that belongs to the chosen one.
 * Button clicks and key presses meet in choose(), which runs the callback first and closes the
 * window afterwards. The window is created with new and handed to JUCE's modal handling, which
 * deletes it once it is dismissed, so no caller may delete it.
 */
#include "bridge/app/SaveDialog.h"

#if JUCE_LINUX
#include "bridge/x11/KeyboardModifiers.h"
#endif
#include "display/QVRColours.h"
#include "display/WorkArea.h"

SaveComponent::SaveComponent(const juce::String& message, SaveDialog& dialog)
{
    message_.setText(message, juce::dontSendNotification);
    message_.setJustificationType(juce::Justification::topLeft);
    message_.setColour(juce::Label::textColourId, juce::Colours::white);
    message_.setBounds(53, 35, 334, 90);
    addAndMakeVisible(message_);

    saveButton_.setBounds(282, 109, 92, 32);
    // Capturing the dialog by reference works because the dialog owns this content, so the buttons
    // go before it does.
    saveButton_.onClick = [&dialog] { dialog.chooseSave(); };
    addAndMakeVisible(saveButton_);

    for (auto* button : {&cancelButton_, &dontSaveButton_})
    {
        button->setColour(juce::TextButton::buttonOnColourId, QVRColours::sTextButtonOnColor);
        button->setColour(juce::TextButton::buttonColourId, QVRColours::sTextButtonColor);
        addAndMakeVisible(*button);
    }
    cancelButton_.setBounds(174, 109, 92, 32);
    cancelButton_.onClick = [&dialog] { dialog.chooseCancel(); };
    dontSaveButton_.setBounds(66, 109, 92, 32);
    dontSaveButton_.onClick = [&dialog] { dialog.chooseDontSave(); };

    setSize(440, 200);
}

SaveComponent::~SaveComponent() = default;

void SaveComponent::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sDialogBackgroundColor);
}

SaveDialog::SaveDialog(const juce::String& message, Actions actions)
    : juce::DocumentWindow("Unsaved Changes", QVRColours::sDialogBackgroundColor, 0),
      actions_(std::move(actions))
{
    setSize(440, 200);
    setLookAndFeel(&lookAndFeel_);
    setUsingNativeTitleBar(false);
    setTitleBarHeight(35);
    setColour(juce::DocumentWindow::textColourId, juce::Colours::white);
    setAlwaysOnTop(true);
    content_ = new SaveComponent(message, *this);
    setContentOwned(content_, true);
}

SaveDialog::~SaveDialog()
{
    // The content goes while lookAndFeel_ still exists, since its components draw with it. The
    // window then drops its own pointer, because the member is destroyed before the base class
    // destructor runs.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

SaveDialog* SaveDialog::open(const juce::String& message, Actions actions)
{
    auto* dialog = new SaveDialog(message, std::move(actions));
    work_area::centre(*dialog, dialog->getWidth(), dialog->getHeight());
    dialog->setResizable(false, false);
    dialog->setVisible(true);
    // The last argument makes JUCE delete the window when the modal state ends; nothing else here
    // frees it.
    dialog->enterModalState(true, nullptr, true);
    work_area::centre(*dialog, 440, 200);
    return dialog;
}

void SaveDialog::choose(const std::function<void()>& action)
{
    // The action runs before the prompt goes; a copy, since it may outlive this window.
    if (auto copy = action)
        copy();
    // An unset action skips straight to this, so an answer without a callback still closes the
    // prompt.
    closeButtonPressed();
}

bool SaveDialog::keyPressed(const juce::KeyPress& key)
{
    // The keys held as the window system knows them now: the library may still take a
    // modifier as held whose release the window manager kept (Alt of Alt+F4).
#if JUCE_LINUX
    const auto modifiers = keyboard_modifiers::withoutStale(key.getModifiers());
#else
    const auto modifiers = key.getModifiers();
#endif
    // Return and Escape count only without modifiers. The letters also work with the command key
    // (Ctrl on Linux, Cmd on macOS), so S and Ctrl+S both save, while Shift+S alone does nothing.
    const bool none = !modifiers.isAnyModifierKeyDown();
    const bool withCommand = modifiers.isCommandDown();
    const int code = key.getKeyCode();
    // Accepts both cases of a letter: for 'S' (83) it also matches 83 - 65 + 97 = 115, which is
    // 's'.
    const auto isLetter = [code](int upper) { return code == upper || code == upper - 'A' + 'a'; };

    if ((code == juce::KeyPress::returnKey && none) || (isLetter('S') && (none || withCommand)))
        chooseSave();
    else if ((code == juce::KeyPress::escapeKey && none) || (isLetter('C') && (none || withCommand)))
        chooseCancel();
    else if (isLetter('D') && (none || withCommand))
        chooseDontSave();
    else
        return false;
    return true;
}

void SaveDialog::closeButtonPressed()
{
    setVisible(false);
    // JUCE deletes the window later, from the message loop, so the button callback or key handler
    // that led here can still return through it.
    exitModalState(0);
}
