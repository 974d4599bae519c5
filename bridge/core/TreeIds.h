#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"

// Identifier properties of the configuration tree hold 32 upper-case hexadecimal digits.
// Any other text reads as the null id, so it matches no real identifier; ids are always
// compared as 16 bytes, never as text.
namespace TreeIds
{
template <typename Id> Id read(const juce::ValueTree& node, const juce::Identifier& property)
{
    return Id::fromString(node.getProperty(property).toString().toStdString());
}

template <typename Id> juce::String text(const Id& id)
{
    return juce::String(id.toString());
}

// The first child of `parent` (of any type) whose `property` reads as `id`; invalid when none.
template <typename Id>
juce::ValueTree findChild(const juce::ValueTree& parent, const juce::Identifier& property, const Id& id)
{
    for (const auto& child : parent)
        if (read<Id>(child, property) == id)
            return child;
    return {};
}
} // namespace TreeIds
