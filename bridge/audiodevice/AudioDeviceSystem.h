#pragma once

#include "foundation/UUID.h"

class AudioDeviceMeterMgr;
class Configuration;

// The audio interface as a system of the open configuration: one `device` node of kind 2
// whose plug-ins are the meters of the set-up the meter manager holds, their level sources
// fed by the manager's audio callback. Message thread only.
namespace AudioDeviceSystem
{
// Adds (or refreshes) one plug-in per meter of the manager's set-up in the system `id`:
// name, format and colour from the meter, the level source's channel map and format, and
// the source handed to the manager. The manager is detached from the configuration's tree
// meanwhile so that the new nodes do not flow back into the set-up it holds.
void addMeterPlugins(Configuration& configuration, AudioDeviceMeterMgr& meterMgr, const DeviceID& id);

// Brings the configuration's audio-interface system in line with the manager's set-up:
// other audio-interface systems go, the system of the set-up's id is added or renamed, its
// plug-ins that no meter names go (linked plug-ins stay), and every meter gets its plug-in.
// In a basic configuration the remembered systems (the setting "DeviceIDs") follow: the
// set-up's system is remembered under its name, the ones that went are forgotten.
// A template without `includeAudioDeviceInTemplate` is left alone. Sends one change message.
void rebuild(Configuration* configuration, AudioDeviceMeterMgr& meterMgr);
} // namespace AudioDeviceSystem
