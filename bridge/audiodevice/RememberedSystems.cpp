/*
 * Edits a list of systems held as one XML value in the settings. Nothing is cached: each function
 * fetches the value anew, and the two that change it work on their own copy, which has no effect
 * until setValue writes the whole list back.
 */
#include "bridge/audiodevice/RememberedSystems.h"

#include "bridge/core/BridgeSettings.h"
#include "foundation/TextDecoding.h"

namespace
{
juce::String text(const std::string& utf8)
{
    return qvr::decodeText(utf8);
}
} // namespace

void RememberedSystems::remember(BridgeSettings& settings, const DeviceID& id, const std::string& name)
{
    auto list = settings.getXmlValue(DEVICE_IDS_TAG_NAME);
    if (list == nullptr)
        list = std::make_unique<juce::XmlElement>(DEVICE_IDS_TAG_NAME);
    // Ids are matched as text, case included, so an entry written in lower case would not be
    // found.
    const auto idText = text(id.toString());
    for (auto* child : list->getChildIterator())
        if (child->getStringAttribute(DEVICE_ID_ATTRIBUTE_NAME) == idText)
        {
            // An unchanged name returns before setValue, so remembering a known system again
            // writes nothing. The search ends at the first match; a later duplicate keeps its old
            // name.
            if (child->getStringAttribute(DEVICE_NAME_ATTRIBUTE_NAME) == text(name))
                return;
            child->setAttribute(DEVICE_NAME_ATTRIBUTE_NAME, text(name));
            settings.setValue(DEVICE_IDS_TAG_NAME, list.get());
            return;
        }
    auto* entry = list->createNewChildElement(DEVICE_TAG_NAME);
    entry->setAttribute(DEVICE_ID_ATTRIBUTE_NAME, idText);
    entry->setAttribute(DEVICE_NAME_ATTRIBUTE_NAME, text(name));
    settings.setValue(DEVICE_IDS_TAG_NAME, list.get());
}

void RememberedSystems::forget(BridgeSettings& settings, const DeviceID& id)
{
    auto list = settings.getXmlValue(DEVICE_IDS_TAG_NAME);
    if (list == nullptr)
        return;
    const auto idText = text(id.toString());
    // Matches are gathered first and removed afterwards, because removing deletes the child and
    // the iterator needs it to reach the next one.
    std::vector<juce::XmlElement*> doomed;
    for (auto* child : list->getChildIterator())
        if (child->getStringAttribute(DEVICE_ID_ATTRIBUTE_NAME) == idText)
            doomed.push_back(child);
    for (auto* child : doomed)
        list->removeChildElement(child, true);
    settings.setValue(DEVICE_IDS_TAG_NAME, list.get());
}

std::vector<std::pair<DeviceID, std::string>> RememberedSystems::read(const BridgeSettings& settings)
{
    std::vector<std::pair<DeviceID, std::string>> systems;
    // With no stored list the result is empty.
    if (auto list = settings.getXmlValue(DEVICE_IDS_TAG_NAME))
        for (auto* child : list->getChildIterator())
            systems.emplace_back(
                DeviceID::fromString(child->getStringAttribute(DEVICE_ID_ATTRIBUTE_NAME).toStdString()),
                child->getStringAttribute(DEVICE_NAME_ATTRIBUTE_NAME).toStdString());
    return systems;
}
