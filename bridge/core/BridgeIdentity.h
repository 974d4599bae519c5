#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "foundation/UUID.h"

class BridgeSettings;

// The bridge's own local address and DeviceID as its settings keep them. Reading repairs
// them: an address this machine no longer has becomes "any", a missing or malformed DeviceID
// a new random one, and the repaired value is stored. Message thread only.
//
// A plug-in system keeps one connection per bridge DeviceID, so two bridge processes of one
// user (one settings file) must not present the same one. The first process presents the
// stored DeviceID and holds it (an inter-process lock, freed when the process ends, however
// it ends); a bridge started while another runs under the stored DeviceID presents a random
// one of its own for as long as it runs, and the stored settings stay as they are.
struct BridgeIdentity
{
    juce::IPAddress localAddress;
    // The DeviceID this process presents to plug-in systems.
    DeviceID deviceID;
    // Whether deviceID is the stored one (false: another bridge process holds that).
    bool storedDeviceID = true;
    // Held while this process presents the stored DeviceID.
    std::shared_ptr<juce::InterProcessLock> hold;

    static BridgeIdentity readRepairing(BridgeSettings& settings);
};
