#pragma once

#include "foundation/UUID.h"

class Configuration;
class Device;
class Plugin;
class SystemConnections;

// Which live system and plug-in a template's system and plug-in stand for: a template keys
// them by name (the names its connected systems announced); a basic configuration passes the
// ids through. Message thread only.
class TemplateNameMatcher
{
public:
    // `configuration` is the owner's attached configuration (null when none).
    TemplateNameMatcher(Configuration* const& configuration, const SystemConnections& connections);

    bool isTemplate() const;

    // The live ids to send to for a configuration's system and plug-in; null when none matches.
    DeviceID deviceIDForSend(const DeviceID& deviceId) const;
    PluginID pluginIDForSend(const DeviceID& deviceId, const PluginID& pluginId) const;
    // The configuration's system and plug-in a received command's ids land on; null when none.
    Device* deviceForReceived(const DeviceID& deviceId) const;
    Plugin* pluginForReceived(const DeviceID& deviceId, const PluginID& pluginId) const;

private:
    Configuration* const& configuration_;
    const SystemConnections& connections_;
};
