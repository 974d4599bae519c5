#include "bridge/core/BridgeIdentity.h"

#include <algorithm>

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
} // namespace

BridgeIdentity BridgeIdentity::readRepairing(BridgeSettings& settings)
{
    BridgeIdentity identity;
    identity.localAddress = usableAddress(settings);
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - ip, port - %s %d",
          identity.localAddress.toString().toRawUTF8(), sBridgePort.value);
    identity.deviceID = usableDeviceID(settings);
    return identity;
}
