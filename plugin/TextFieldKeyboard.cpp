#include "plugin/TextFieldKeyboard.h"

#include "foundation/ThreadChecks.h"
#include "plugin/InputFocus.h"

TextFieldKeyboard::TextFieldKeyboard(juce::Component& window) : window_(window)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

TextFieldKeyboard::~TextFieldKeyboard()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if (auto* peer = window_.getPeer(); peer != nullptr && isEmbedded(*peer))
        input_focus::giveBack(*peer);
}

bool TextFieldKeyboard::isEmbedded(juce::ComponentPeer& peer)
{
    // A window stays where the host put it for its life.
    if (peer.getNativeHandle() != checkedWindow_)
    {
        checkedWindow_ = peer.getNativeHandle();
        embedded_ = input_focus::isEmbedded(peer);
    }
    return embedded_;
}

void TextFieldKeyboard::globalFocusChanged(juce::Component* focused)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto* peer = window_.getPeer();
    if (peer == nullptr || !isEmbedded(*peer))
        return;
    const bool ours = focused != nullptr && window_.isParentOf(focused);
    if (ours && (dynamic_cast<juce::TextEditor*>(focused) != nullptr ||
                 focused->findParentComponentOfClass<juce::TextEditor>() != nullptr))
    {
        input_focus::take(*peer);
        return;
    }
    if (ours)
    {
        // A click on a button or list took the keyboard: it is the host's, and that control
        // never takes it again.
        focused->setWantsKeyboardFocus(false);
        focused->setMouseClickGrabsKeyboardFocus(false);
        focused->giveAwayKeyboardFocus();
    }
    input_focus::giveBack(*peer);
}
