#include "bridge/core/BridgeIdentity.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeSettings.h"
#include "foundation/StartupOption.h"
#include "foundation/Trace.h"

StartupOptionInt32 sBridgePort("port", 0);

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;

juce::IPAddress usableAddress(BridgeSettings& settings)
{
    const auto stored = settings.getValue(BridgeClientSettingKeys::sIPAddress, {});
    const juce::IPAddress address(stored);
    const auto all = juce::IPAddress::getAllAddresses();
    const bool usable = address == juce::IPAddress::any() || address == juce::IPAddress::local() ||
                        std::find(all.begin(), all.end(), address) != all.end();
    const auto result = usable ? address : juce::IPAddress::any();
    if (result.toString() != stored)
        settings.setValue(BridgeClientSettingKeys::sIPAddress, result.toString());
    return result;
}

DeviceID usableDeviceID(BridgeSettings& settings)
{
    const auto stored = settings.getValue(BridgeClientSettingKeys::sDeviceID, {});
    auto id = DeviceID::fromString(stored.toStdString());
    if (!id.isNull())
        return id;
    id = DeviceID::createRandom();
    const auto newID = juce::String(id.toString()).toUpperCase();
    settings.setValue(BridgeClientSettingKeys::sDeviceID, newID);
    // The bridge's identity changes: plug-in systems see a new bridge.
    if (stored.isEmpty())
        TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - new DeviceID %s", newID.toRawUTF8());
    else
        TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - DeviceID \"%s\" is invalid, replaced by %s",
              stored.toRawUTF8(), newID.toRawUTF8());
    return id;
}
// The process's hold of a stored DeviceID, shared by every client manager of the process that
// reads it: the lock is the process's (a second lock object of the same name in one process
// would release it when it goes).
std::shared_ptr<juce::InterProcessLock> holdOf(const DeviceID& id)
{
    static std::mutex mutex;
    static std::map<DeviceID, std::weak_ptr<juce::InterProcessLock>> holds;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto held = holds[id].lock())
        return held;
    auto hold = std::make_shared<juce::InterProcessLock>("TesselGantry-" + juce::String(id.toString()));
    if (!hold->enter(0))
        return nullptr;
    holds[id] = hold;
    return hold;
}
} // namespace

BridgeIdentity BridgeIdentity::readRepairing(BridgeSettings& settings)
{
    BridgeIdentity identity;
    identity.localAddress = usableAddress(settings);
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - ip, port - %s %d",
          identity.localAddress.toString().toRawUTF8(), sBridgePort.value);
    identity.deviceID = usableDeviceID(settings);
    identity.hold = holdOf(identity.deviceID);
    if (identity.hold == nullptr)
    {
        const auto stored = identity.deviceID;
        identity.deviceID = DeviceID::createRandom();
        identity.storedDeviceID = false;
        TRACE(kBasic,
              "BridgeClientMgr::BridgeClientMgr - DeviceID %s is presented by another bridge, this one "
              "presents %s while it runs",
              stored.toString().c_str(), identity.deviceID.toString().c_str());
    }
    return identity;
}
