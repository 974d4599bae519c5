#pragma once

// What a bridge started afresh sees of plug-in systems of one user, read per DeviceID as a
// bridge knows them: the name of their live DNS-SD advertisement (through the avahi-daemon of
// the test network) and what a connection to each sent (the bridge's own client manager and
// model).

#include <map>
#include <string>

#include <juce_core/juce_core.h>

#include "foundation/UUID.h"

namespace testing_support
{
// The advertised name, the name the system sent and, where asked for (0 or more), how many
// instances (tracks) it sent.
struct SeenSystem
{
    std::string advertised;
    std::string sent;
    int tracks = -1;
    bool operator==(const SeenSystem& other) const
    {
        return advertised == other.advertised && sent == other.sent && tracks == other.tracks;
    }
};

std::string describe(const std::map<DeviceID, SeenSystem>& systems);

// Expects that a bridge started now, with these systems in its configuration, comes to see
// each as wanted within 30 s; an entry with no names is a system it may not see. A bridge of
// its own for each look, so that nothing it shows is left from before a restart. Prints what
// it saw, under `when`.
void expectBridgeSees(const std::map<DeviceID, SeenSystem>& wanted, const std::string& when);

// The id of the user's system in a slot of this home: the settings' DeviceID for slot 1,
// else the one its slot file keeps; null until there is one.
DeviceID idOfSlot(const juce::File& home, int slot);
} // namespace testing_support
