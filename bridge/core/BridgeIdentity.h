#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "foundation/FileLock.h"
#include "foundation/UUID.h"

class BridgeSettings;

// The bridge's own local address and DeviceID as its settings keep them. Reading repairs
// them: an address this machine no longer has becomes "any", a missing or malformed DeviceID
// a new random one, and the repaired value is stored. Message thread only.
//
// A plug-in system keeps one connection per bridge DeviceID, so two bridge processes of one
// user (one settings file) must not present the same one. The first process presents the
// stored DeviceID and holds it: a lock on "<settings base name>.DeviceID.lock" beside the
// settings file (the file its links name; foundation/FileLock.h), freed when the process ends, however it
// ends. A bridge started while another runs under the stored DeviceID presents a random one of its own for as
// long as it runs, and the stored settings stay as they are. Where that lock cannot be taken at all (settings
// kept in no file, a folder that cannot be written, a link in its place) the stored DeviceID is presented, as
// with one bridge, and the reason traced.
struct BridgeIdentity
{
    juce::IPAddress localAddress;
    // The DeviceID this process presents to plug-in systems.
    DeviceID deviceID;
    // Whether deviceID is the stored one (false: another bridge process holds that).
    bool storedDeviceID = true;
    // Held while this process presents the stored DeviceID (null where it cannot be held).
    std::shared_ptr<qvr::FileLock> hold;

    // The lock of the stored DeviceID of this settings file.
    static juce::File holdFile(const juce::File& settingsFile);

    static BridgeIdentity readRepairing(BridgeSettings& settings);
};
