/*
 * Keeps one record per announced bridge in a map and answers the questions the meter stream
 * depends on: who wants data and which types are needed. Registration comes first, as the two
 * setters change existing entries only and report false otherwise.
 */
#include "plugin/BridgeRegistry.h"

BridgeRegistry::Registration BridgeRegistry::registerBridge(const DeviceID& id, const std::string& name)
{
    // The null id is what every connection that never announced itself has: registering it
    // would switch their meter data off.
    if (id.isNull())
        return Registration::refused;
    auto found = bridges_.find(id);
    if (found != bridges_.end())
    {
        // Known ids are looked up before the bound is checked, so a bridge can announce itself
        // again even when 64 are registered.
        found->second.meterDataEnabled = false;
        return Registration::alreadyRegistered;
    }
    if (bridges_.size() >= kMaxBridges)
        return Registration::full;
    bridges_.emplace(id, BridgeInfo{name, 0, false});
    return Registration::added;
}

bool BridgeRegistry::setMeterDataEnabled(const DeviceID& id, bool enabled)
{
    auto found = bridges_.find(id);
    if (found == bridges_.end())
        return false;
    found->second.meterDataEnabled = enabled;
    return true;
}

bool BridgeRegistry::setMeterTypeMask(const DeviceID& id, uint64_t mask)
{
    auto found = bridges_.find(id);
    if (found == bridges_.end())
        return false;
    found->second.meterTypeMask = mask;
    return true;
}

bool BridgeRegistry::removeAllExcept(const std::set<DeviceID>& connected)
{
    bool removed = false;
    for (auto it = bridges_.begin(); it != bridges_.end();)
    {
        if (connected.count(it->first) == 0)
        {
            // Erasing invalidates the iterator, so the loop continues from the one erase returns.
            it = bridges_.erase(it);
            removed = true;
        }
        else
        {
            ++it;
        }
    }
    return removed;
}

uint64_t BridgeRegistry::meterTypeUnion() const
{
    // Computed afresh on each call, so removed bridges drop out at once. Masks 1 and 4 give 5; no
    // bridges give 0.
    uint64_t mask = 0;
    for (const auto& entry : bridges_)
        mask |= entry.second.meterTypeMask;
    return mask;
}

bool BridgeRegistry::wantsMeterData(const DeviceID& peer) const
{
    auto found = bridges_.find(peer);
    return found == bridges_.end() || found->second.meterDataEnabled;
}

const BridgeRegistry::BridgeInfo* BridgeRegistry::find(const DeviceID& id) const
{
    auto found = bridges_.find(id);
    // The pointer holds until that entry is erased; adding others does not move map nodes.
    return found != bridges_.end() ? &found->second : nullptr;
}
