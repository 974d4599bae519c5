#pragma once

// The keyboard for the text fields of a plug-in window inside a host's window: while one of
// them has the keyboard focus the window holds the X input focus, and once none has it the
// host's window gets it back (plugin/InputFocus.h). Inside a host nothing else of the window
// takes the keyboard: a control that had it when the host took the input focus would get it
// again when the window takes it back for a field, and the field would go without. A window
// of its own (the standalone's) is left as the framework runs it. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class TextFieldKeyboard : private juce::FocusChangeListener
{
public:
    explicit TextFieldKeyboard(juce::Component& window);
    ~TextFieldKeyboard() override;
    TextFieldKeyboard(const TextFieldKeyboard&) = delete;
    TextFieldKeyboard& operator=(const TextFieldKeyboard&) = delete;

private:
    void globalFocusChanged(juce::Component* focused) override;
    bool isEmbedded(juce::ComponentPeer& peer);

    juce::Component& window_;
    void* checkedWindow_ = nullptr;
    bool embedded_ = false;
};
