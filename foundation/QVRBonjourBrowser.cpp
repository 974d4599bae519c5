#include "foundation/QVRBonjourBrowser.h"

#include "foundation/Trace.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;
constexpr const char* kLocalhost = "127.0.0.1";

const std::string* findValue(const dnssd::ServiceDescription& description, const char* key)
{
    const auto it = description.txtRecord.find(key);
    return it == description.txtRecord.end() ? nullptr : &it->second;
}

// The DeviceID of a description, or false (traced) when the record has none that names a
// system: a malformed id must not merge unrelated systems under the null id.
bool readDeviceID(const dnssd::ServiceDescription& description, const char* operation, DeviceID& id)
{
    const std::string* text = findValue(description, QVRConstants::sDeviceIDKey);
    if (text == nullptr)
    {
        TRACE(kNetwork, "QVRBonjourBrowser::%s - Missing sDeviceIDKey", operation);
        return false;
    }
    if (!DeviceData::isDeviceIdText(*text))
    {
        TRACE(kNetwork, "QVRBonjourBrowser::%s - malformed DeviceID %s skipping", operation, text->c_str());
        return false;
    }
    id = DeviceID::fromString(*text);
    return true;
}
} // namespace

QVRBonjourBrowser::QVRBonjourBrowser(std::unique_ptr<dnssd::DaemonConnection> connection)
    : dnssd::BonjourBrowser(std::move(connection))
{
}

QVRBonjourBrowser::~QVRBonjourBrowser()
{
    // The thread's notifications use the table: end it before the table goes.
    stopBrowsing();
}

bool QVRBonjourBrowser::browse(const std::string& type, unsigned int interfaceIndex)
{
    interfaceIndex_ = interfaceIndex;
    type_ = type;
    const dnssd::Result result = browseFor(type, interfaceIndex);
    if (result.isSuccess())
        return true;
    TRACE(kNetwork, "QVRBonjourBrowser::browse - error browsing %s", result.describe());
    return false;
}

std::map<DeviceID, BonjourDeviceData> QVRBonjourBrowser::getAvailableDevices()
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    return devices_;
}

bool QVRBonjourBrowser::askForSystems(unsigned int interfaceIndex)
{
    TRACE(kNetwork, "QVRBonjourBrowser::askForSystems - interface %u", interfaceIndex);
    return askForInstances(type_, interfaceIndex);
}

void QVRBonjourBrowser::askAgain(const DeviceID& id)
{
    std::vector<std::string> fullnames;
    {
        std::lock_guard<std::mutex> lock(devicesMutex_);
        for (const auto& [fullname, filed] : filedUnder_)
            if (filed == id)
                fullnames.push_back(fullname);
    }
    for (const auto& fullname : fullnames)
    {
        TRACE(kNetwork, "QVRBonjourBrowser::askAgain - %s", fullname.c_str());
        resolveAgain(fullname);
    }
}

void QVRBonjourBrowser::onServiceResolvedAsync(const dnssd::ServiceDescription& description,
                                               unsigned int interfaceIndex)
{
    TRACE(
        kNetwork,
        "QVRBonjourBrowser::onServiceResolvedAsync - description %s fullname - %s hostTarget - %s port - %d "
        "interfaceIndex - %d",
        description.description().c_str(), description.fullname.c_str(), description.hostTarget.c_str(),
        int(description.port), int(interfaceIndex));
    for (const auto& [index, addresses] : description.addresses)
    {
        TRACE(kNetwork, "QVRBonjourBrowser::onServiceResolvedAsync -  index - %d", int(index));
        for (const auto& address : addresses)
            TRACE(kNetwork, "QVRBonjourBrowser::onServiceResolvedAsync - address - %s", address.c_str());
    }
    updateAvailableDevices(description);
}

void QVRBonjourBrowser::onAddressAddedAsync(const dnssd::ServiceDescription& description,
                                            const std::string& address, unsigned int interfaceIndex)
{
    TRACE(kNetwork,
          "QVRBonjourBrowser::onAddressAddedAsync - description %s fullname - %s hostTarget - %s port - %d "
          "address - %s interfaceIndex - %d",
          description.description().c_str(), description.fullname.c_str(), description.hostTarget.c_str(),
          int(description.port), address.c_str(), int(interfaceIndex));
    updateAvailableDevices(description);
}

void QVRBonjourBrowser::onServiceRemovedAsync(const dnssd::ServiceDescription& description)
{
    DeviceID id;
    const bool haveId = readDeviceID(description, "onServiceRemovedAsync", id);
    std::lock_guard<std::mutex> lock(devicesMutex_);
    // The record goes with the last service filed under its id (forgetLocked): a system's next
    // process may advertise under another name before the withdrawal of the old one arrives.
    const bool filed = filedUnder_.count(description.fullname) != 0;
    forgetLocked(description.fullname);
    if (haveId && !filed &&
        std::none_of(filedUnder_.begin(), filedUnder_.end(), [&](const auto& f) { return f.second == id; }))
        devices_.erase(id);
}

void QVRBonjourBrowser::onAddressRemovedAsync(const dnssd::ServiceDescription& description,
                                              const std::string& address, unsigned int interfaceIndex)
{
    // The browser reports an address removed when the host's record of it went (a new
    // address after a DHCP renewal or a change of network; the interface's set no longer
    // holds it), or for a service withdrawn from one of several interfaces (the set still
    // holds it). Either way the system stays; only the endpoints of that address go, unless
    // another interface still reports it: a system is never tried where it no longer is.
    DeviceID id;
    if (!readDeviceID(description, "onAddressRemovedAsync", id))
        return;
    for (const auto& [index, addresses] : description.addresses)
        if (index != interfaceIndex && addresses.count(address) != 0)
            return;
    // Where the local-only interface stands for 127.0.0.1, that is the endpoint it gave, and
    // it stays as long as the service is announced there.
    const bool localOnlyEndpoint =
        interfaceIndex == dnssd::kInterfaceIndexLocalOnly &&
        (interfaceIndex_ == dnssd::kInterfaceIndexAny || interfaceIndex_ == dnssd::kInterfaceIndexLocalOnly);
    const auto own = description.addresses.find(interfaceIndex);
    const bool interfaceWithdrawn = own != description.addresses.end() && own->second.count(address) != 0;
    if (localOnlyEndpoint && !interfaceWithdrawn)
        return;
    const std::string removedAddress = localOnlyEndpoint ? kLocalhost : address;
    std::lock_guard<std::mutex> lock(devicesMutex_);
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return;
    auto& endpoints = it->second.endpoints;
    for (auto endpoint = endpoints.begin(); endpoint != endpoints.end();)
        endpoint = endpoint->first == removedAddress ? endpoints.erase(endpoint) : std::next(endpoint);
}

void QVRBonjourBrowser::updateAvailableDevices(const dnssd::ServiceDescription& description)
{
    DeviceID id;
    if (!readDeviceID(description, "updateAvailableDevices", id))
        return;
    const std::string* name = findValue(description, QVRConstants::sDeviceNameKey);
    if (name == nullptr)
    {
        TRACE(kNetwork, "QVRBonjourBrowser::updateAvailableDevices - Missing sDeviceNameKey");
        return;
    }
    const std::string* availability = findValue(description, QVRConstants::sAvailability);
    if (availability == nullptr)
    {
        TRACE(kNetwork, "QVRBonjourBrowser::updateAvailableDevices - Missing sAvailability");
        return;
    }
    const bool available = DeviceData::availabilityFromText(*availability);
    int32_t deviceType = DeviceData::kDeviceType_TesselMeter;
    if (const std::string* typeName = findValue(description, QVRConstants::sDeviceType))
        deviceType = DeviceData::deviceTypeFromName(*typeName);
    else
        TRACE(kNetwork,
              "QVRBonjourBrowser::updateAvailableDevices - Missing sDeviceType - defaulting to Tessel Meter");

    std::set<BonjourDeviceData::Endpoint> fresh;
    const auto addAll = [&](const std::set<std::string>& addresses)
    {
        for (const auto& address : addresses)
        {
            TRACE(kNetwork, "QVRBonjourBrowser::updateAvailableDevices - %s %d", address.c_str(),
                  int(description.port));
            fresh.emplace(address, description.port);
        }
    };
    for (const auto& [index, addresses] : description.addresses)
    {
        if (interfaceIndex_ == dnssd::kInterfaceIndexAny)
        {
            if (index == dnssd::kInterfaceIndexLocalOnly)
                fresh.emplace(kLocalhost, description.port);
            else
                addAll(addresses);
        }
        else if (interfaceIndex_ == dnssd::kInterfaceIndexLocalOnly)
        {
            if (index == dnssd::kInterfaceIndexLocalOnly)
                fresh.emplace(kLocalhost, description.port);
        }
        else
        {
            addAll(addresses);
        }
    }
    if (fresh.empty())
    {
        TRACE(kNetwork, "QVRBonjourBrowser::updateAvailableDevices - no endpoint skipping");
        return;
    }

    std::unique_lock<std::mutex> lock(devicesMutex_);
    const std::string rival = newRivalLocked(description.fullname, id);
    const std::optional<DeviceID> before = fileUnderLocked(description.fullname, id);
    updateRecordLocked(id, *name, deviceType, available, std::move(fresh));
    lock.unlock();
    if (!rival.empty())
        TRACE(
            kNetwork,
            "QVRBonjourBrowser::updateAvailableDevices - DeviceID %s advertised by %s and by %s, a conflict",
            id.toString().c_str(), rival.c_str(), description.fullname.c_str());
    if (before)
        TRACE(kNetwork, "QVRBonjourBrowser::updateAvailableDevices - %s moved from %s to %s",
              description.fullname.c_str(), before->toString().c_str(), id.toString().c_str());
}

void QVRBonjourBrowser::updateRecordLocked(const DeviceID& id, const std::string& name, int32_t deviceType,
                                           bool available, std::set<BonjourDeviceData::Endpoint> fresh)
{
    const auto it = devices_.find(id);
    if (it == devices_.end())
    {
        devices_.emplace(id, BonjourDeviceData{name, deviceType, available, std::move(fresh)});
        return;
    }
    // The name, edition and availability are the advertisement's as it is now (a system
    // renamed changes its TXT record in place); a new port for a known address replaces the
    // old endpoint.
    it->second.name = name;
    it->second.deviceType = deviceType;
    it->second.available = available;
    auto& endpoints = it->second.endpoints;
    for (const auto& endpoint : fresh)
        for (auto old = endpoints.begin(); old != endpoints.end();)
            old = old->first == endpoint.first ? endpoints.erase(old) : std::next(old);
    endpoints.insert(fresh.begin(), fresh.end());
}

std::string QVRBonjourBrowser::newRivalLocked(const std::string& fullname, const DeviceID& id) const
{
    const auto filed = filedUnder_.find(fullname);
    if (filed != filedUnder_.end() && filed->second == id)
        return {};
    for (const auto& [other, otherId] : filedUnder_)
        if (otherId == id && other != fullname)
            return other;
    return {};
}

std::optional<DeviceID> QVRBonjourBrowser::fileUnderLocked(const std::string& fullname, const DeviceID& id)
{
    const auto filed = filedUnder_.find(fullname);
    if (filed == filedUnder_.end())
    {
        filedUnder_.emplace(fullname, id);
        return std::nullopt;
    }
    if (filed->second == id)
        return std::nullopt;
    // The name now stands for another system: the one it stood for (a process that ended,
    // its name taken over by the next) is gone, with its endpoints.
    const DeviceID before = filed->second;
    forgetLocked(fullname);
    filedUnder_.emplace(fullname, id);
    return before;
}

void QVRBonjourBrowser::forgetLocked(const std::string& fullname)
{
    const auto filed = filedUnder_.find(fullname);
    if (filed == filedUnder_.end())
        return;
    const DeviceID id = filed->second;
    filedUnder_.erase(filed);
    // Another service filed under the same id keeps the record.
    for (const auto& [other, otherId] : filedUnder_)
        if (otherId == id)
            return;
    devices_.erase(id);
}
