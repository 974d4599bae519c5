/*
 * Translates between the ids of a configuration and those of the connected clients. For sending, a
 * configuration id leads to a name and the name to a live id; for receiving, the live id leads to
 * the announced name and that to an object of the configuration. Nothing is cached: each call
 * walks the connections and the configuration anew, so a changed name counts from the next call
 * on.
 */
#include "bridge/core/TemplateNameMatcher.h"

#include <string>
#include <utility>
#include <vector>

#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/Device.h"
#include "bridge/core/Plugin.h"
#include "bridge/core/SystemConnections.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
} // namespace

// Keeps a reference to the owner's pointer, not a copy of it, so the matcher follows whichever
// configuration is attached later. That pointer and the connections must outlive the matcher.
TemplateNameMatcher::TemplateNameMatcher(Configuration* const& configuration,
                                         const SystemConnections& connections)
    : configuration_(configuration), connections_(connections)
{
}

// With no configuration the cast of null gives null, so this is false and the two send methods
// hand the ids back without touching configuration_.
bool TemplateNameMatcher::isTemplate() const
{
    // A template's systems and plug-ins are matched to live ones by name.
    return dynamic_cast<const ConfigurationTemplate*>(configuration_) != nullptr;
}

DeviceID TemplateNameMatcher::deviceIDForSend(const DeviceID& deviceId) const
{
    if (!isTemplate())
        return deviceId;
    auto* system = configuration_->getDevice(deviceId);
    if (system == nullptr)
        return {};
    const auto name = system->getName();
    DeviceID live;
    connections_.forEach(
        [&](const qvr::Client& client)
        {
            // The visit cannot be stopped early, so a live id already set makes it pass over later
            // clients of the same name.
            if (live.isNull() && client.deviceName == name)
                live = client.deviceID;
        });
    return live;
}

PluginID TemplateNameMatcher::pluginIDForSend(const DeviceID& deviceId, const PluginID& pluginId) const
{
    if (!isTemplate())
        return pluginId;
    auto* system = configuration_->getDevice(deviceId);
    if (system == nullptr)
        return {};
    auto* plugin = system->findPlugin(pluginId);
    if (plugin == nullptr)
        return {};
    const auto systemName = system->getName();
    const auto pluginName = plugin->getName();
    PluginID live;
    bool found = false;
    connections_.forEach(
        [&](const qvr::Client& client)
        {
            // Returning ends the visit of this client only. A client of the right name that lacks
            // the plug-in leaves found false, so the next client of that name is searched too.
            if (found || client.deviceName != systemName)
                return;
            // The table is ordered by id: duplicate names give the smallest id.
            for (const auto& [id, name] : client.pluginNames)
                if (name == pluginName)
                {
                    live = id;
                    found = true;
                    return;
                }
        });
    return live;
}

Device* TemplateNameMatcher::deviceForReceived(const DeviceID& deviceId) const
{
    // Must come before the template test: isTemplate is false without a configuration as well, and
    // the basic branch would then dereference null.
    if (configuration_ == nullptr)
        return nullptr;
    if (!isTemplate())
        return configuration_->getDevice(deviceId);
    std::vector<std::string> names;
    connections_.forEach(
        [&](const qvr::Client& client)
        {
            if (client.deviceID == deviceId)
                names.push_back(client.deviceName);
        });
    // For a system that is not connected the list is empty and the result null, even if the
    // configuration holds that very id.
    for (const auto& name : names)
        for (const auto& id : configuration_->getDevices())
            if (auto* system = configuration_->getDevice(id); system != nullptr && system->getName() == name)
                return system;
    return nullptr;
}

Plugin* TemplateNameMatcher::pluginForReceived(const DeviceID& deviceId, const PluginID& pluginId) const
{
    if (configuration_ == nullptr)
    {
        TRACE(kBasic, "BridgeClientMgr::getPluginForReceivedCommand failed to get device - %s",
              deviceId.toString().c_str());
        return nullptr;
    }
    if (!isTemplate())
    {
        auto* system = configuration_->getDevice(deviceId);
        if (system == nullptr)
        {
            TRACE(kBasic, "BridgeClientMgr::getPluginForReceivedCommand failed to get device - %s",
                  deviceId.toString().c_str());
            return nullptr;
        }
        return system->findPlugin(pluginId);
    }
    // Both names are taken from the client first, since the received ids need not occur in a
    // template. The configuration is then searched by those names alone.
    std::vector<std::pair<std::string, std::string>> candidates; // system name, plug-in name
    connections_.forEach(
        [&](const qvr::Client& client)
        {
            if (client.deviceID != deviceId)
                return;
            const auto entry = client.pluginNames.find(pluginId);
            candidates.emplace_back(client.deviceName,
                                    entry != client.pluginNames.end() ? entry->second : std::string());
        });
    for (const auto& [deviceName, pluginName] : candidates)
    {
        for (const auto& id : configuration_->getDevices())
        {
            auto* system = configuration_->getDevice(id);
            if (system == nullptr || system->getName() != deviceName)
                continue;
            // Two plug-ins of one name give the first in the system's own order. If there is none,
            // a later system of the same name is not tried for this candidate.
            for (const auto& plugin : system->getPluginObjects())
                if (plugin->getName() == pluginName)
                    return plugin.get();
            break; // only the first system of the name counts
        }
    }
    return nullptr;
}
