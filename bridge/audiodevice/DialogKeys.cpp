#include "bridge/audiodevice/DialogKeys.h"

#include "bridge/audiodevice/TabStops.h"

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
    // A resting place: Tab goes on to the controls and never back to it.
    TabStops::passBy(content);
    content.setWantsKeyboardFocus(true);
    content.grabKeyboardFocus();
}

bool dialog_keys::pressFocusedButton(const juce::KeyPress& key)
{
    if (key != juce::KeyPress(juce::KeyPress::spaceKey))
        return false;
    auto* button = dynamic_cast<juce::Button*>(juce::Component::getCurrentlyFocusedComponent());
    if (button == nullptr || !button->isEnabled() || !button->isShowing())
        return false;
    button->triggerClick();
    return true;
}

bool dialog_keys::tabIntoContent(const juce::KeyPress& key, juce::Component& content)
{
    const auto modifiers = key.getModifiers();
    if (!key.isKeyCode(juce::KeyPress::tabKey) || modifiers.isCtrlDown() || modifiers.isAltDown() ||
        modifiers.isCommandDown())
        return false;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && focused != &content && content.isParentOf(focused))
        return false;
    const auto traverser = content.createKeyboardFocusTraverser();
    const auto stops =
        traverser != nullptr ? traverser->getAllComponents(&content) : std::vector<juce::Component*>{};
    if (stops.empty())
        return false;
    (modifiers.isShiftDown() ? stops.back() : stops.front())->grabKeyboardFocus();
    return true;
}
