/*
 * Chooses the name a system goes by: the edition's own, numbered from slot 2 on, or a given name
 * cut to the byte limit.
 */
#include "plugin/SystemName.h"

#include "foundation/TextDecoding.h"
#include "plugin/Edition.h"

namespace system_name
{
juce::String defaultFor(int slot)
{
    const juce::String edition = edition::sDisplayName;
    return slot <= 1 ? edition : edition + " " + juce::String(slot);
}

juce::String fitted(const juce::String& name)
{
    const std::string bytes = name.toStdString();
    const auto first = qvr::firstBytesOf(bytes, kMaxBytes);
    return first.size() == bytes.size()
               ? name
               : juce::String::fromUTF8(first.data(), static_cast<int>(first.size()));
}

juce::String usable(const juce::String& name, int slot)
{
    // Blankness is judged after the cut, so 64 spaces followed by text still gives the default.
    const auto kept = fitted(name);
    return kept.trim().isEmpty() ? defaultFor(slot) : kept;
}
} // namespace system_name
