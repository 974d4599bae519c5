#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/DeviceData.h"
#include "foundation/UUID.h"
#include "foundation/dnssd/BonjourBrowser.h"

class IQVRBonjourBrowser
{
public:
    virtual ~IQVRBonjourBrowser() = default;
    virtual bool browse(const std::string& type, unsigned int interfaceIndex) = 0;
    virtual std::map<DeviceID, BonjourDeviceData> getAvailableDevices() = 0;
    // Asks the daemon afresh for where the system is (see dnssd::BonjourBrowser::resolveAgain).
    virtual void askAgain(const DeviceID&) {}
    // Asks the network which systems there are, on one interface (see
    // dnssd::BonjourBrowser::askForInstances); false when no question went out.
    virtual bool askForSystems(unsigned int /*interfaceIndex*/) { return false; }
    // Grows each time the daemon connection is made again (a restarted daemon).
    virtual uint64_t daemonGeneration() { return 0; }
};

// The table of discovered systems: one record per "DeviceID", filled from resolve and
// address notifications and dropped when the service goes away. Other threads read it
// only as a copy. Lock order: the browser's lock, then devicesMutex_.
class QVRBonjourBrowser : public IQVRBonjourBrowser, public dnssd::BonjourBrowser
{
public:
    QVRBonjourBrowser() = default;
    // With a given daemon connection (null: none); tests hand in their own.
    explicit QVRBonjourBrowser(std::unique_ptr<dnssd::DaemonConnection> connection);
    ~QVRBonjourBrowser() override;

    // Browses for the type on the interface (0 every interface, 0xFFFFFFFF local only);
    // false, traced, when browsing cannot start.
    bool browse(const std::string& type, unsigned int interfaceIndex) override;
    std::map<DeviceID, BonjourDeviceData> getAvailableDevices() override;
    // Resolves every service filed under the id again. Not from a callback: it takes the
    // browser's lock after devicesMutex_ is released.
    void askAgain(const DeviceID& id) override;
    bool askForSystems(unsigned int interfaceIndex) override;
    uint64_t daemonGeneration() override { return dnssd::BonjourBrowser::daemonGeneration(); }

    void onServiceDiscoveredAsync(const dnssd::ServiceDescription&) override {}
    void onServiceRemovedAsync(const dnssd::ServiceDescription& description) override;
    void onServiceResolvedAsync(const dnssd::ServiceDescription& description,
                                unsigned int interfaceIndex) override;
    void onAddressAddedAsync(const dnssd::ServiceDescription& description, const std::string& address,
                             unsigned int interfaceIndex) override;
    void onAddressRemovedAsync(const dnssd::ServiceDescription& description, const std::string& address,
                               unsigned int interfaceIndex) override;
    // Errors of the running browser are neither traced nor shown.
    void onBrowserErrorAsync(const dnssd::Result&) override {}

private:
    void updateAvailableDevices(const dnssd::ServiceDescription& description);
    // Files the service under the id and drops the record it was filed under before, when
    // that differs, returning that id; devicesMutex_ held.
    std::optional<DeviceID> fileUnderLocked(const std::string& fullname, const DeviceID& id);
    // Another service already filed under the id, when this one is not yet: one DeviceID
    // advertised from two places at once. devicesMutex_ held.
    std::string newRivalLocked(const std::string& fullname, const DeviceID& id) const;
    // Inserts the record, or merges the endpoints into the one there; devicesMutex_ held.
    void updateRecordLocked(const DeviceID& id, const std::string& name, int32_t deviceType, bool available,
                            std::set<BonjourDeviceData::Endpoint> fresh);
    // Forgets the service and erases the record it was filed under; devicesMutex_ held.
    void forgetLocked(const std::string& fullname);

    std::mutex devicesMutex_;
    std::map<DeviceID, BonjourDeviceData> devices_;
    // The record each service (by full name) was last filed under. A name can come back
    // from another process, with another DeviceID, without the browser ever reporting the
    // old one gone: the daemon replaces the records in place and only the resolve changes.
    std::map<std::string, DeviceID> filedUnder_;
    uint32_t interfaceIndex_ = 0;
    std::string type_; // the type browsed, set before the browse starts
};
