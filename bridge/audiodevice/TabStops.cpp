/*
 * Walks the keyboard focus in JUCE's order but skips components that carry a mark in their own
 * property set. The mark is looked up at each move, so one set while the dialog is open counts
 * from the next move.
 */
#include "bridge/audiodevice/TabStops.h"

#include <algorithm>

namespace
{
const juce::Identifier kPassedBy{"tesselTabPassesBy"};

bool passedBy(const juce::Component* component)
{
    return TabStops::passesBy(component);
}
} // namespace

bool TabStops::passesBy(const juce::Component* component)
{
    // A property never set reads as false, so unmarked components stay stops.
    return component != nullptr && component->getProperties()[kPassedBy];
}

void TabStops::passBy(juce::Component& component)
{
    component.getProperties().set(kPassedBy, true);
}

std::unique_ptr<juce::ComponentTraverser> TabStops::make()
{
    return std::make_unique<TabStops>();
}

juce::Component* TabStops::getNextComponent(juce::Component* current)
{
    auto* next = juce::KeyboardFocusTraverser::getNextComponent(current);
    // With A, marked B and C, going on from A yields B, then C. Null is not passed by, which ends
    // the loop when the order runs out.
    while (passedBy(next))
        next = juce::KeyboardFocusTraverser::getNextComponent(next);
    return next;
}

juce::Component* TabStops::getPreviousComponent(juce::Component* current)
{
    auto* previous = juce::KeyboardFocusTraverser::getPreviousComponent(current);
    while (passedBy(previous))
        previous = juce::KeyboardFocusTraverser::getPreviousComponent(previous);
    return previous;
}

juce::Component* TabStops::getDefaultComponent(juce::Component* parent)
{
    // Takes the filtered list, so a marked first component is not the default.
    const auto all = getAllComponents(parent);
    return all.empty() ? nullptr : all.front();
}

std::vector<juce::Component*> TabStops::getAllComponents(juce::Component* parent)
{
    auto all = juce::KeyboardFocusTraverser::getAllComponents(parent);
    all.erase(std::remove_if(all.begin(), all.end(), passedBy), all.end());
    return all;
}
