#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "foundation/QVRBonjourBrowser.h"

namespace qvr
{
// Whether starting discovery sends the local-network wake-up. On by default; test programs
// that run outside a private test network switch it off, so no datagram reaches the
// machine's real interfaces. One flag for the process: a process runs one kind of client.
inline std::atomic<bool> discoveryWakesLocalNetwork{true};

struct DiscoveryStart
{
    // Datagrams the system accepted (-1: the sockets could not be opened); none when the
    // wake-up is switched off.
    std::optional<int> datagramsSent;
    bool browsing = false;
};

// How a client of this system starts looking for its peers: the local-network wake-up first
// (on some systems it also asks for the permission to use the local network, which the
// browse needs), then the browse for the type on the interface. A null browser, or one that
// cannot browse, is traced in the owner's name.
DiscoveryStart startDiscovery(IQVRBonjourBrowser* browser, const std::string& type,
                              unsigned int interfaceIndex, const char* owner);
} // namespace qvr
