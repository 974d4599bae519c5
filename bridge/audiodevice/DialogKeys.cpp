#include "bridge/audiodevice/DialogKeys.h"

#if JUCE_LINUX
#include "bridge/x11/KeyboardModifiers.h"
#endif

dialog_keys::Meaning dialog_keys::of(const juce::KeyPress& key)
{
#if JUCE_LINUX
    const auto modifiers = keyboard_modifiers::withoutStale(key.getModifiers());
#else
    const auto modifiers = key.getModifiers();
#endif
    if (modifiers.isAnyModifierKeyDown())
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
