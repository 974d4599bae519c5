/*
 * Passes the X input focus between a host's window and the plug-in window embedded in it. Pointer
 * events note which host window has the focus before a press can move it. When a text field gains
 * the keyboard the focus is taken; a press or focus change that leaves no field focused hands it
 * back to the noted window. If that return was an offer, a timer checks once whether the focus
 * came back. Handlers call isEmbedded first, because it also resets the noted state for a new
 * native window.
 */
#include "plugin/TextFieldKeyboard.h"

#include "foundation/ThreadChecks.h"
#include "plugin/InputFocus.h"

namespace
{
bool isTextField(const juce::Component* component)
{
    // The focused component can be a child inside the editor, so its parents are searched too.
    return component != nullptr && (dynamic_cast<const juce::TextEditor*>(component) != nullptr ||
                                    component->findParentComponentOfClass<juce::TextEditor>() != nullptr);
}
} // namespace

TextFieldKeyboard::TextFieldKeyboard(juce::Component& window) : window_(window)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    juce::Desktop::getInstance().addFocusChangeListener(this);
    window_.addMouseListener(this, true);
}

TextFieldKeyboard::~TextFieldKeyboard()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    stopTimer();
    window_.removeMouseListener(this);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    // Calls input_focus directly, since the member giveBack could start the timer again during
    // destruction.
    if (auto* peer = window_.getPeer(); peer != nullptr && isEmbedded(*peer))
        input_focus::giveBack(*peer, hostFocus_, offerFocus_);
}

bool TextFieldKeyboard::isEmbedded(juce::ComponentPeer& peer)
{
    // A window stays where the host put it for its life.
    if (peer.getNativeHandle() != checkedWindow_)
    {
        // A new native handle means a new window: the noted host focus and the answer to earlier
        // offers belonged to the old one.
        checkedWindow_ = peer.getNativeHandle();
        embedded_ = input_focus::isEmbedded(peer);
        hostFocus_ = 0;
        offerFocus_ = true;
    }
    return embedded_;
}

bool TextFieldKeyboard::fieldHasTheKeyboard() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && window_.isParentOf(focused) && isTextField(focused);
}

void TextFieldKeyboard::noteHostFocus(juce::ComponentPeer& peer)
{
    if (const auto focus = input_focus::hostFocus(peer); focus != 0)
        hostFocus_ = focus;
}

void TextFieldKeyboard::giveBack(juce::ComponentPeer& peer)
{
    if (input_focus::giveBack(peer, hostFocus_, offerFocus_).offered)
        startTimer(kOfferAnswerMs);
}

void TextFieldKeyboard::timerCallback()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // A juce::Timer repeats until stopped; each offer is checked once.
    stopTimer();
    auto* peer = window_.getPeer();
    if (peer == nullptr || !isEmbedded(*peer) || fieldHasTheKeyboard() || !input_focus::holds(*peer))
        return;
    // The window holds the focus again with no field in use, so the offer came back. Later returns
    // make none until the native handle changes.
    offerFocus_ = false;
    input_focus::giveBack(*peer, hostFocus_, false);
}

void TextFieldKeyboard::mouseEnter(const juce::MouseEvent&)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (auto* peer = window_.getPeer(); peer != nullptr && isEmbedded(*peer) && !input_focus::holds(*peer))
        noteHostFocus(*peer);
}

void TextFieldKeyboard::mouseMove(const juce::MouseEvent&)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // A pointer that was in before the window showed had no entry to read it at.
    if (hostFocus_ != 0)
        return;
    if (auto* peer = window_.getPeer(); peer != nullptr && isEmbedded(*peer) && !input_focus::holds(*peer))
        noteHostFocus(*peer);
}

void TextFieldKeyboard::mouseDown(const juce::MouseEvent&)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto* peer = window_.getPeer();
    if (peer == nullptr || !isEmbedded(*peer) || fieldHasTheKeyboard())
        return;
    // The framework took the input focus for the window on the press; nothing in it types.
    giveBack(*peer);
}

void TextFieldKeyboard::globalFocusChanged(juce::Component* focused)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto* peer = window_.getPeer();
    if (peer == nullptr || !isEmbedded(*peer))
        return;
    const bool ours = focused != nullptr && window_.isParentOf(focused);
    if (ours && isTextField(focused))
    {
        // A zero result keeps the window noted earlier.
        if (const auto previous = input_focus::take(*peer); previous != 0)
            hostFocus_ = previous;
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
    // Also reached when nothing is focused, or a component outside this window is.
    giveBack(*peer);
}
