#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/dnssd/DaemonConnection.h"
#include "foundation/dnssd/IBrowser.h"

namespace dnssd
{
class BonjourBrowser;

// The browser's bookkeeping for one full name. Its address is the context of its resolve
// and address look-ups, so it lives in a node-based map and never moves.
struct Service
{
    BonjourBrowser* browser_ = nullptr;
    std::map<uint32_t, OperationPtr> resolveRefs_;
    std::map<uint32_t, OperationPtr> addrInfoRefs_;
    ServiceDescription description_;
};

// Reply functions handed to the daemon (context: the browser for browse replies, the
// Service for the others). Declared here so that tests can feed replies in directly.
void browseReply2(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                  const char* serviceName, const char* regType, const char* replyDomain, void* context);
void resolveCallBack(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                     const char* fullname, const char* hostTarget, uint16_t portNetworkOrder,
                     uint16_t txtLength, const unsigned char* txtRecord, void* context);
void getAddrInfoCallBack(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* hostname, const struct sockaddr* address,
                         uint32_t ttl, void* context);

// Browses DNS-SD service types and chains browse -> resolve -> address look-up for every
// instance found, reporting each step through the IBrowser callbacks on one thread of its
// own, started by the first browseFor. The look-up runs as long as the service is announced
// on the interface, so that a host's new address is reported added and its old one removed;
// a resolve that names another host starts the look-up afresh, the old host's addresses
// reported removed. Interface index 0 means every interface, 0xFFFFFFFF the local machine only.
class BonjourBrowser : public IBrowser
{
public:
    BonjourBrowser();
    // With a given connection (null: no daemon); tests hand in their own.
    explicit BonjourBrowser(std::unique_ptr<DaemonConnection> connection);
    ~BonjourBrowser() override;

    BonjourBrowser(const BonjourBrowser&) = delete;
    BonjourBrowser& operator=(const BonjourBrowser&) = delete;

    Result browseFor(const std::string& type, unsigned int interfaceIndex) override;
    // Asks afresh for a known service's host, port and addresses on every interface it is
    // announced on: on the network where the daemon would not (DaemonConnection::askOnNetwork),
    // otherwise by new resolves and look-ups in place of the running ones. A record that ran
    // out in the daemon's cache while its host could not be reached is found again only so;
    // nothing announces it when the network is back.
    void resolveAgain(const std::string& fullname);
    // Asks the network which instances of a browsed type there are, on the interface (where
    // the daemon would not ask again itself; see DaemonConnection::askForInstancesOnNetwork).
    // False when no question went out.
    bool askForInstances(const std::string& type, unsigned int interfaceIndex);
    // See DaemonConnection::daemonGeneration; 0 without a daemon connection.
    uint64_t daemonGeneration();

    // The bookkeeping of one full name, or null; for tests that feed replies in directly.
    // The caller holds no reference past the next reply.
    Service* findService(const std::string& fullname);

protected:
    // Subclasses whose callbacks use their own members must call this first in their
    // destructor, so that no callback reaches a half-destroyed object.
    void stopBrowsing();

private:
    friend void browseReply2(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                             const char*, const char*, void*);
    friend void resolveCallBack(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                                const char*, uint16_t, uint16_t, const unsigned char*, void*);
    friend void getAddrInfoCallBack(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                                    const char*, const struct sockaddr*, uint32_t, void*);

    void startThread();
    void thread();

    std::unique_ptr<DaemonConnection> connection_;
    std::map<std::string, OperationPtr> browseRefs_;
    std::map<std::string, Service> services_;
    std::atomic<bool> running_{false};
    std::recursive_mutex mutex_;
    std::thread thread_;
};
} // namespace dnssd
