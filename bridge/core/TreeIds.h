#pragma once

#include <string_view>

#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"

// Identifier properties of the configuration tree hold 32 upper-case hexadecimal digits.
// Any other text reads as the null id, so it matches no real identifier.
namespace TreeIds
{
template <typename Id> Id read(const juce::ValueTree& node, const juce::Identifier& property)
{
    // Read in place: views and the model scan hundreds of nodes at a time.
    const auto text = node.getProperty(property).toString();
    return Id::fromString(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

template <typename Id> juce::String text(const Id& id)
{
    return juce::String(id.toString());
}

// The index of the first child of `parent` (of any type) whose `property` reads as `id`;
// -1 when none. The null id names nothing, so it is never found. The texts that read as an id
// are exactly its 32 digits in either case, so the scan compares text and parses none: a
// system's list and the universe list are scanned once per instance that arrives.
template <typename Id>
int indexOf(const juce::ValueTree& parent, const juce::Identifier& property, const Id& id)
{
    if (id.isNull())
        return -1;
    const auto wanted = text(id);
    for (int i = 0; i < parent.getNumChildren(); ++i)
        if (parent.getChild(i).getProperty(property).toString().equalsIgnoreCase(wanted))
            return i;
    return -1;
}

// The first child of `parent` (of any type) whose `property` reads as `id`; invalid when none.
template <typename Id>
juce::ValueTree findChild(const juce::ValueTree& parent, const juce::Identifier& property, const Id& id)
{
    const int index = indexOf(parent, property, id);
    return index >= 0 ? parent.getChild(index) : juce::ValueTree();
}
} // namespace TreeIds
