#include "bridge/core/BridgeIdentity.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeSettings.h"
#include "foundation/FileLinks.h"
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

// The process's hold of the stored DeviceID, shared by every client manager of the process
// that reads it: a second lock of the same file in one process would be refused. Null when
// another process holds it; `unusable` says why the lock cannot be taken at all.
std::shared_ptr<qvr::FileLock> holdOf(const juce::File& file, juce::String& unusable)
{
    static std::mutex mutex;
    static std::map<juce::String, std::weak_ptr<qvr::FileLock>> holds;
    std::lock_guard<std::mutex> lock(mutex);
    auto& known = holds[file.getFullPathName()];
    if (auto held = known.lock())
        return held;
    // The settings' own folder, which their first save would make.
    file.getParentDirectory().createDirectory();
    auto hold = std::make_shared<qvr::FileLock>(file);
    const auto outcome = hold->acquire();
    if (outcome == qvr::FileLock::Outcome::unusable)
        unusable = hold->getProblem();
    if (outcome != qvr::FileLock::Outcome::held)
        return nullptr;
    known = hold;
    return hold;
}
} // namespace

juce::File BridgeIdentity::holdFile(const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile(settingsFile.getFileNameWithoutExtension() + ".DeviceID.lock");
}

BridgeIdentity BridgeIdentity::readRepairing(BridgeSettings& settings)
{
    BridgeIdentity identity;
    identity.localAddress = usableAddress(settings);
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - ip, port - %s %d",
          identity.localAddress.toString().toRawUTF8(), sBridgePort.value);
    identity.deviceID = usableDeviceID(settings);
    const auto location = settings.getLocation();
    juce::String unusable = location == juce::File() ? "the settings are kept in no file" : juce::String();
    if (unusable.isEmpty())
    {
        // Beside the file the settings really are in; beside the link where that is no file
        // (nothing is ever made beside a device or FIFO a link names).
        const auto settingsFile =
            qvr::checkLinkLeadsToAFile(location).wasOk() ? qvr::fileNamedBy(location) : location;
        identity.hold = holdOf(holdFile(settingsFile), unusable);
    }
    if (unusable.isNotEmpty())
        TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - DeviceID %s is presented unheld: %s",
              identity.deviceID.toString().c_str(), unusable.toRawUTF8());
    else if (identity.hold == nullptr)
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
