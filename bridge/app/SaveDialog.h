#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRLookAndFeel.h"

class SaveDialog;

// The save prompt's content: the message and the three buttons.
class SaveComponent : public juce::Component
{
public:
    SaveComponent(const juce::String& message, SaveDialog& dialog);
    ~SaveComponent() override;

    void paint(juce::Graphics& g) override;

    juce::Label& getMessageLabel() { return message_; }
    juce::TextButton& getSaveButton() { return saveButton_; }
    juce::TextButton& getCancelButton() { return cancelButton_; }
    juce::TextButton& getDontSaveButton() { return dontSaveButton_; }

private:
    juce::Label message_;
    juce::TextButton saveButton_{"Save"}, cancelButton_{"Cancel"}, dontSaveButton_{"Don't Save"};
};

// "Unsaved Changes": asks whether to save before a configuration closes. Modal without
// blocking, always on top; every answer runs its action (when set) and then the prompt
// hides itself, which ends its modal state and deletes it.
class SaveDialog : public juce::DocumentWindow
{
public:
    struct Actions
    {
        std::function<void()> save, dontSave, cancel;
    };

    SaveDialog(const juce::String& message, Actions actions);
    ~SaveDialog() override;

    // Builds the prompt, centres it and enters it modally; it deletes itself when answered.
    static SaveDialog* open(const juce::String& message, Actions actions);

    bool keyPressed(const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    void chooseSave() { choose(actions_.save); }
    void chooseDontSave() { choose(actions_.dontSave); }
    void chooseCancel() { choose(actions_.cancel); }

    SaveComponent& getContent() { return *content_; }

private:
    void choose(const std::function<void()>& action);

    QVRLookAndFeel lookAndFeel_;
    Actions actions_;
    SaveComponent* content_ = nullptr; // owned by the window as its content
};
