#pragma once

// Finding the parts of a window a test drives: a component of a class below another (by
// its name or, for a button, its text), and the modal window of a class once it shows.

#include <chrono>

#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/TestSupport.h"

namespace testing_support
{
template <typename T> T* findDescendant(juce::Component& parent, const juce::String& text = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*>(child))
            if (text.isEmpty() || child->getName() == text ||
                (dynamic_cast<juce::Button*>(child) != nullptr &&
                 static_cast<juce::Button*>(child)->getButtonText() == text))
                return found;
        if (auto* deeper = findDescendant<T>(*child, text))
            return deeper;
    }
    return nullptr;
}

// The modal window of that class, once it shows (the message loop runs meanwhile); null
// when none came in time.
template <typename T> T* waitForModal(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    T* modal = nullptr;
    pumpUntil(
        [&]
        {
            modal = dynamic_cast<T*>(juce::Component::getCurrentlyModalComponent());
            return modal != nullptr;
        },
        timeout);
    return modal;
}
} // namespace testing_support
