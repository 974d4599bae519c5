#pragma once

#include <juce_core/juce_core.h>

#include "foundation/UUID.h"

class BridgeSettings;

// The bridge's own local address and DeviceID as its settings keep them. Reading repairs
// them: an address this machine no longer has becomes "any", a missing or malformed DeviceID
// a new random one, and the repaired value is stored. Message thread only.
struct BridgeIdentity
{
    juce::IPAddress localAddress;
    DeviceID deviceID;

    static BridgeIdentity readRepairing(BridgeSettings& settings);
};
