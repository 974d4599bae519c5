#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "foundation/UUID.h"

// The bridges that announced themselves to this plug-in system, keyed by their DeviceID.
//
// An entry lives exactly as long as a connection of that bridge does: the server removes
// the entries whose bridge has no connection left, so a bridge that went away neither keeps
// forcing its meter types on the instances nor holds memory. The registry is bounded, so a
// peer on the network cannot grow it without limit; a bridge beyond the bound still gets
// meter data, like any connection that never announced itself.
//
// Not locked itself: the server writes it on the message thread under its send lock and the
// meter-data thread reads it under the same lock.
class BridgeRegistry
{
public:
    static constexpr size_t kMaxBridges = 64;

    struct BridgeInfo
    {
        std::string name;
        uint64_t meterTypeMask = 0;
        bool meterDataEnabled = false;
    };

    enum class Registration
    {
        added,
        alreadyRegistered, // meter data switched off again; name and mask kept
        full,              // not registered
        refused,           // the null id, which no bridge has
    };

    // A bridge's meter stream starts off; a repeated announcement switches it off again.
    Registration registerBridge(const DeviceID& id, const std::string& name);

    // False when the id is not registered.
    bool setMeterDataEnabled(const DeviceID& id, bool enabled);
    bool setMeterTypeMask(const DeviceID& id, uint64_t mask);

    // Removes every entry whose id is not among the given ones; true when any went.
    bool removeAllExcept(const std::set<DeviceID>& connected);
    void clear() { bridges_.clear(); }

    // The meter types every registered bridge asked for, together.
    uint64_t meterTypeUnion() const;

    // Whether a connection whose peer announced this id gets meter data: yes, unless it is
    // a registered bridge that has not switched its stream on (the null id of a connection
    // that never announced itself is never registered).
    bool wantsMeterData(const DeviceID& peer) const;

    const std::map<DeviceID, BridgeInfo>& entries() const { return bridges_; }
    const BridgeInfo* find(const DeviceID& id) const;
    size_t size() const { return bridges_.size(); }

private:
    std::map<DeviceID, BridgeInfo> bridges_;
};
