#pragma once

// The keyboard for the text fields of a plug-in window inside a host's window: while one of
// them has the keyboard focus the window holds the X input focus, and once none has it the
// host gets it back, to the window of the host's that had it before (plugin/InputFocus.h), so
// that the host's own keys act as before. Inside a host nothing else of the window takes the
// keyboard: a control that had it when the host took the input focus would get it again when
// the window takes it back for a field, and the field would go without; and the framework's
// own take of the input focus on every click into the window is given back at once unless the
// click put a field in the keyboard focus. A window of its own (the standalone's) is left as
// the framework runs it. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class TextFieldKeyboard : private juce::FocusChangeListener, private juce::MouseListener, private juce::Timer
{
public:
    explicit TextFieldKeyboard(juce::Component& window);
    ~TextFieldKeyboard() override;
    TextFieldKeyboard(const TextFieldKeyboard&) = delete;
    TextFieldKeyboard& operator=(const TextFieldKeyboard&) = delete;

private:
    void globalFocusChanged(juce::Component* focused) override;
    // The host's focus is read before a click in the window reaches the framework, which takes
    // the input focus on the press.
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    bool isEmbedded(juce::ComponentPeer& peer);
    bool fieldHasTheKeyboard() const;
    // Notes the host's window with the input focus, when one has it.
    void noteHostFocus(juce::ComponentPeer& peer);
    void giveBack(juce::ComponentPeer& peer);
    // A moment after the focus went to the host's top-level window with WM_TAKE_FOCUS: a host
    // that put it into this window again (JUCE's own hosts focus the window they embed) is not
    // offered it again.
    void timerCallback() override;

    juce::Component& window_;
    void* checkedWindow_ = nullptr;
    bool embedded_ = false;
    // The host's window that had the input focus before this window took it (0: not known).
    unsigned long hostFocus_ = 0;
    // Whether the host answers WM_TAKE_FOCUS by putting the focus somewhere of its own.
    bool offerFocus_ = true;
    static constexpr int kOfferAnswerMs = 250;
};
