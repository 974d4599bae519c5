#include "bridge/core/SystemPlugins.h"

#include <algorithm>
#include <unordered_set>

#include "bridge/core/Configuration.h"
#include "foundation/DeviceData.h"
#include "foundation/QVRCommands.h"

void removeOwnPlugin(Configuration& configuration, const DeviceID& owner, const PluginID& pluginId)
{
    // Removing the owner's plug-in takes that very plug-in out of every group and linked
    // plug-in of the configuration (Device::removePlugin).
    auto* system = configuration.getDevice(owner);
    if (system == nullptr || !system->removePlugin(pluginId))
        return;
    for (const auto& other : configuration.devices_)
        if (other->findPlugin(pluginId) != nullptr)
            return; // the universe list keeps the entry the other system's plug-in shows by
    configuration.removeFromUniveralPluginList(pluginId);
}

void stripPlugins(Configuration& configuration, const DeviceID& id)
{
    auto* system = configuration.getDevice(id);
    if (system == nullptr)
        return;
    const auto kind = system->getKind();
    if (kind != DeviceData::kDeviceType_TesselMeter && kind != DeviceData::kDeviceType_TesselMeterPro &&
        kind != DeviceData::kDeviceType_SprigMeter)
        return;
    if (system->getPluginObjects().empty())
        return;
    // One change for the views, and one pass over the universe list for all the entries
    // that go (a search of it per plug-in grows with the square of a studio leaving).
    const Configuration::PluginsUpdate update(configuration);
    std::unordered_set<PluginID> unlisted;
    for (const auto& pluginId : system->getPlugins())
    {
        if (!system->removePlugin(pluginId))
            continue;
        const bool elsewhere =
            std::any_of(configuration.devices_.begin(), configuration.devices_.end(),
                        [&pluginId](const auto& other) { return other->findPlugin(pluginId) != nullptr; });
        if (!elsewhere)
            unlisted.insert(pluginId);
    }
    configuration.removeFromUniversalPluginList(unlisted);
}

Command* pluginStateCommand(bool zoom, const DeviceID& system, const PluginID& plugin, uint8_t flag)
{
    if (zoom)
    {
        auto* command = new UpdateZoomMeter();
        command->headerDeviceID_ = system;
        command->pluginID_ = plugin;
        command->zoom_ = flag;
        return command;
    }
    auto* command = new UpdateCollapseMeter();
    command->headerDeviceID_ = system;
    command->pluginID_ = plugin;
    command->collapsed_ = flag;
    return command;
}
