#include "bridge/audiodevice/DialogKeys.h"

dialog_keys::Meaning dialog_keys::of(const juce::KeyPress& key)
{
    // The modifiers as the key press carries them: by the time it is handled the window
    // system may already say a typed Shift is up, and Shift+Return must not confirm.
    if (key.getModifiers().isAnyModifierKeyDown())
        return Meaning::none;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return Meaning::confirm;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
        return Meaning::cancel;
    return Meaning::none;
}

void dialog_keys::focusContent(juce::Component& content)
{
    content.setWantsKeyboardFocus(true);
    content.grabKeyboardFocus();
}
