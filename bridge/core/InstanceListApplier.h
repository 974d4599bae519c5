#pragma once

#include "foundation/UUID.h"

class BridgeHandshake;
class BridgeSettings;
class Configuration;
class Device;
class SystemConnections;
class TemplateNameMatcher;
class UpdatePluginTrackInfo;
class UpdatePlugins;

// What a system's instance list and track list do to the configuration. The instance list
// adds, renames and removes the system's own plug-ins while its meter data is held (in a
// template it only becomes the system's name table for the matching). The track list sets each
// plug-in's record, solo and mute state and, while the settings follow the systems' order,
// moves the plug-ins into the system's order. The sender is checked before. Message thread only.
class InstanceListApplier
{
public:
    // `configuration` is the owner's attached configuration (null when none).
    InstanceListApplier(BridgeSettings& settings, Configuration* const& configuration,
                        SystemConnections& connections, const TemplateNameMatcher& matcher,
                        BridgeHandshake& handshake);

    void apply(const UpdatePlugins& list);
    void apply(const UpdatePluginTrackInfo& info);

private:
    void applyToTemplate(const UpdatePlugins& list);
    // Adds, renames and removes the system's plug-ins as one change of the configuration.
    void applyToSystem(Device& system, const UpdatePlugins& list, unsigned count);

    BridgeSettings& settings_;
    Configuration* const& configuration_;
    SystemConnections& connections_;
    const TemplateNameMatcher& matcher_;
    BridgeHandshake& handshake_;
};
