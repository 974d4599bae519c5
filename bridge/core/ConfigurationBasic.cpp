/*
 * Loads a configuration whose stored `device` nodes become systems, leaving reading, checking and
 * adopting the tree to the base class.
 */
#include "bridge/core/ConfigurationBasic.h"

#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"

juce::Result ConfigurationBasic::loadDocument(const juce::URL& url)
{
    const auto result = Configuration::loadDocument(url);
    if (result.failed())
        return result;
    // Handles are collected first, so adding systems can't disturb the iteration.
    std::vector<juce::ValueTree> stored(tree_.begin(), tree_.end());
    for (const auto& child : stored)
        if (child.hasType(Ids::device))
            addDevice(TreeIds::read<DeviceID>(child, Ids::deviceID),
                      child.getProperty(Ids::deviceName).toString().toStdString());
    setUnsavedChanges(false);
    return juce::Result::ok();
}
