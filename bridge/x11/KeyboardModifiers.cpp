/*
 * Asks the X server which modifier keys are held and writes the answer into the library's shared
 * currentModifiers. withoutStale compares that shared value before and after such a query to
 * correct a key press, and RefreshOnFocusChange repeats the query on focus changes for as long as
 * it lives. Outside Linux and BSD the query just reads the shared value, so no key counts as
 * stale.
 */
#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "bridge/x11/KeyboardModifiers.h"

namespace keyboard_modifiers
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The modifier bit that Alt sets: X11 gives Alt no fixed one.
unsigned int altMask(::Display* display)
{
    auto* x11 = juce::X11Symbols::getInstance();
    const auto altLeft = x11->xKeysymToKeycode(display, XK_Alt_L);
    unsigned int mask = 0;
    if (auto* mapping = x11->xGetModifierMapping(display))
    {
        // Each modifier owns max_keypermod consecutive keycodes: with 4 per modifier, a match at
        // index 13 belongs to modifier 3 and gives the mask 1 << 3 = 8.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int key = 0; key < mapping->max_keypermod; ++key)
                if (mapping->modifiermap[modifier * mapping->max_keypermod + key] == altLeft)
                    mask = 1u << modifier;
        x11->xFreeModifiermap(mapping);
    }
    return mask;
}
} // namespace

juce::ModifierKeys refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& current = juce::ModifierKeys::currentModifiers;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return current;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int state = 0;
    if (x11->xQueryPointer(display, x11->xRootWindow(display, x11->xDefaultScreen(display)), &root, &child,
                           &rootX, &rootY, &x, &y, &state) == False)
        return current;
    int keys = 0;
    if ((state & ShiftMask) != 0)
        keys |= juce::ModifierKeys::shiftModifier;
    if ((state & ControlMask) != 0)
        keys |= juce::ModifierKeys::ctrlModifier;
    // A zero mask means no modifier was found for Alt, which then counts as not held.
    if (const auto alt = altMask(display); alt != 0 && (state & alt) != 0)
        keys |= juce::ModifierKeys::altModifier;
    // Keyboard flags are replaced as a whole, so released keys drop out, while the mouse buttons
    // stay.
    current = current.withOnlyMouseButtons().withFlags(keys);
    return current;
}
#else
juce::ModifierKeys refresh()
{
    return juce::ModifierKeys::currentModifiers;
}
#endif

juce::ModifierKeys withoutStale(const juce::ModifierKeys& modifiers)
{
    constexpr int keys = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                         juce::ModifierKeys::altModifier;
    // Read before refresh(), which overwrites this value; afterwards the two would always be
    // equal.
    const int believed = juce::ModifierKeys::currentModifiers.getRawFlags();
    const int held = refresh().getRawFlags();
    // With Shift and Alt believed but only Shift held, just Alt is removed. Keys newly found held
    // are not added.
    return modifiers.withoutFlags(believed & ~held & keys);
}

RefreshOnFocusChange::RefreshOnFocusChange()
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

RefreshOnFocusChange::~RefreshOnFocusChange()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}
} // namespace keyboard_modifiers
