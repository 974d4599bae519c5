#pragma once

#include <cstdint>

#include "foundation/UUID.h"

class Command;
class Configuration;

// A system speaks only for its own plug-ins: these remove the owner's plug-in (or all of a
// gone system's) and leave another system's plug-in of the same id where it is.

// Takes the owner's plug-in out of every group and linked plug-in, and out of the universe
// list unless another system still has a plug-in of that id.
void removeOwnPlugin(Configuration& configuration, const DeviceID& owner, const PluginID& pluginId);
// Removes every plug-in of a plug-in system that is no longer advertised (other kinds of
// system keep theirs).
void stripPlugins(Configuration& configuration, const DeviceID& system);

// What tells a system of its plug-in's zoom (or collapse) state; a new command.
Command* pluginStateCommand(bool zoom, const DeviceID& system, const PluginID& plugin, uint8_t flag);
