#pragma once

#include <map>

#include <asio.hpp>

#include "foundation/UUID.h"

class BridgeSettings;

// Where each system last completed its handshake with the bridge, kept with the bridge's own
// settings (not in a configuration document, which is the engineer's and travels between
// machines), so that a bridge started while the network is down, or while its machine's
// DNS-SD daemon knows nothing yet, tries its systems where they were:
//   <SystemEndpoints><System id="32 hex digits" address="10.0.0.5" port="49152"/>...</SystemEndpoints>
// IPv4 only, as the connections are. Entries that do not read as such are skipped; at most
// kMaxSystems are kept, the most recently answered ones. Message thread only.
class SystemEndpointsFile
{
public:
    static constexpr size_t kMaxSystems = 256;

    explicit SystemEndpointsFile(BridgeSettings& settings);

    // What the settings hold now.
    std::map<DeviceID, asio::ip::tcp::endpoint> read() const;
    // Stores where the system answered, when that differs from what is stored.
    void store(const DeviceID& id, const asio::ip::tcp::endpoint& endpoint);

private:
    BridgeSettings& settings_;
};
