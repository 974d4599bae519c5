#include "plugin/SystemName.h"

#include "plugin/Edition.h"

namespace system_name
{
juce::String defaultFor(int slot)
{
    const juce::String edition = edition::sDisplayName;
    return slot <= 1 ? edition : edition + " " + juce::String(slot);
}

juce::String usable(const juce::String& name, int slot)
{
    return name.trim().isEmpty() ? defaultFor(slot) : name;
}
} // namespace system_name
