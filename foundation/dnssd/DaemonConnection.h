#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/dnssd/DnsSdApi.h"

struct sockaddr;

namespace dnssd
{
// Values of the dns_sd interface that older platform headers (Avahi's compatibility
// library) do not define.
constexpr DNSServiceFlags kFlagsShareConnection = 0x4000;
constexpr int32_t kErrServiceNotRunning = -65563;
constexpr int32_t kErrTimeout = -65568;
constexpr uint32_t kInterfaceIndexAny = 0;
constexpr uint32_t kInterfaceIndexLocalOnly = 0xFFFFFFFFu;
constexpr uint32_t kProtocolIPv4 = 1;
constexpr uint32_t kProtocolIPv6 = 2;
// One byte more than the platform's full-name limit, as the daemon's own clients use.
constexpr size_t kFullNameBufferSize = 1009;

// Reply of an address look-up, as the platform's DNSServiceGetAddrInfo gives it.
using AddrInfoReply = void (*)(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType,
                               const char* hostname, const struct sockaddr* address, uint32_t ttl,
                               void* context);

// The interface index to hand the daemon for one of ours. Where the daemon refuses the
// local-only index, local-only means the loopback interface.
uint32_t toDaemonInterfaceIndex(uint32_t interfaceIndex);
// The inverse: replies on the loopback interface are reported as local-only there.
uint32_t fromDaemonInterfaceIndex(uint32_t interfaceIndex);

// One running DNS-SD operation; destroying it stops the operation.
class Operation
{
public:
    virtual ~Operation() = default;
};
using OperationPtr = std::unique_ptr<Operation>;

// The browser's way to the daemon. On macOS it is the one connection that the daemon shares
// between operations; on Linux it is a client of Avahi on a thread of its own, which makes
// every call to the daemon and queues the replies for processReplies(). Starting and
// stopping operations never waits for the daemon. Starting and stopping operations and
// processReplies() must be serialised by the caller; wait() and interrupt() may run
// concurrently with them.
class DaemonConnection
{
public:
    virtual ~DaemonConnection() = default;

    // The platform's connection; null when the daemon cannot be reached.
    static std::unique_ptr<DaemonConnection> open();

    virtual DNSServiceErrorType browse(OperationPtr& operation, uint32_t interfaceIndex, const char* type,
                                       DNSServiceBrowseReply reply, void* context) = 0;
    virtual DNSServiceErrorType resolve(OperationPtr& operation, uint32_t interfaceIndex, const char* name,
                                        const char* type, const char* domain, DNSServiceResolveReply reply,
                                        void* context) = 0;
    // IPv4 and IPv6 addresses of a host as they come (replies with kDNSServiceFlagsAdd) and go
    // (replies without it), until the operation is stopped.
    virtual DNSServiceErrorType getAddrInfo(OperationPtr& operation, uint32_t interfaceIndex,
                                            const char* hostname, AddrInfoReply reply, void* context) = 0;

    // Waits up to the time-out for replies: 0 on time-out (or wake-up), a positive count
    // when replies are waiting, poll's negative result on failure.
    virtual int wait(std::chrono::milliseconds timeout) = 0;
    // Reads the replies that wait() found and runs their callbacks on this thread, then
    // ends the look-ups whose time has run out. Returns the first error the daemon gave.
    virtual DNSServiceErrorType processReplies() = 0;
    // Ends a wait() that is running now or starts next, so that its thread can stop at once.
    virtual void interrupt() {}
    // Asks the network afresh for a service's SRV record and its host's addresses, where new
    // operations alone would not put the questions on the network again; true when it did.
    // The caller paces it (once a second at most).
    virtual bool askOnNetwork(uint32_t /*interfaceIndex*/, const std::string& /*name*/,
                              const std::string& /*type*/, const std::string& /*domain*/,
                              const std::string& /*hostname*/)
    {
        return false;
    }
    // Asks the network afresh which instances of a service type there are (their answers
    // carry the records of each, which the running browse then sees), on one interface; true
    // when it did. The caller paces it.
    virtual bool askForInstancesOnNetwork(uint32_t /*interfaceIndex*/, const std::string& /*type*/,
                                          const std::string& /*domain*/)
    {
        return false;
    }
    // How many times the connection has reached a daemon: it grows when a daemon that went
    // away (restarted) answers again, and every operation has been made again on it.
    virtual uint64_t daemonGeneration() const { return 0; }
};
} // namespace dnssd
