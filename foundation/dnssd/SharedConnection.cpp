// The daemon connection where the platform shares one connection between operations
// (macOS): every operation is made on it and all replies arrive on its one socket.
#if defined(__APPLE__)

#include "foundation/dnssd/DaemonConnection.h"
#include "foundation/dnssd/ScopedDnsServiceRef.h"

#include <poll.h>

#include <cerrno>

namespace dnssd
{
namespace
{
// Holds the ref of one running browse, resolve or look-up. Destroying the object is how a caller
// ends that operation while the connection and its other operations go on.
class SharedOperation final : public Operation
{
public:
    explicit SharedOperation(DNSServiceRef ref) : ref_(ref) {}

private:
    ScopedDnsServiceRef ref_;
};

class SharedConnection final : public DaemonConnection
{
public:
    explicit SharedConnection(DNSServiceRef connection) : connection_(connection) {}

    DNSServiceErrorType browse(OperationPtr& operation, uint32_t interfaceIndex, const char* type,
                               DNSServiceBrowseReply reply, void* context) override
    {
        // With kDNSServiceFlagsShareConnection the call reads the connection's ref from this
        // variable and replaces it with the new operation's ref. A local copy is passed so that
        // connection_ itself is not overwritten. The null domain asks for the default browsing
        // domains.
        DNSServiceRef ref = connection_.get();
        const auto error = DNSServiceBrowse(&ref, kDNSServiceFlagsShareConnection, interfaceIndex, type,
                                            nullptr, reply, context);
        return adopt(operation, ref, error);
    }

    DNSServiceErrorType resolve(OperationPtr& operation, uint32_t interfaceIndex, const char* name,
                                const char* type, const char* domain, DNSServiceResolveReply reply,
                                void* context) override
    {
        DNSServiceRef ref = connection_.get();
        const auto error = DNSServiceResolve(&ref, kDNSServiceFlagsShareConnection, interfaceIndex, name,
                                             type, domain, reply, context);
        return adopt(operation, ref, error);
    }

    DNSServiceErrorType getAddrInfo(OperationPtr& operation, uint32_t interfaceIndex, const char* hostname,
                                    AddrInfoReply reply, void* context) override
    {
        DNSServiceRef ref = connection_.get();
        // No time-out: the look-up goes on reporting the host's addresses as they change.
        const auto error = DNSServiceGetAddrInfo(&ref, kDNSServiceFlagsShareConnection, interfaceIndex,
                                                 kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6,
                                                 hostname, reply, context);
        return adopt(operation, ref, error);
    }

    int wait(std::chrono::milliseconds timeout) override
    {
        pollfd fd{DNSServiceRefSockFD(connection_.get()), POLLIN, 0};
        const int result = poll(&fd, 1, int(timeout.count()));
        // A signal that interrupts poll() counts as a time-out, 0, so the caller just waits again;
        // other failures are passed on as negative.
        if (result < 0)
            return errno == EINTR ? 0 : result;
        // A hang-up or error on the socket also makes poll() return 1, so processReplies() then
        // runs and gets the daemon's error code.
        ready_ = result > 0;
        return result;
    }

    DNSServiceErrorType processReplies() override
    {
        // DNSServiceProcessResult() blocks when nothing is there to read, so it is called only
        // after a wait() that found the socket ready, and once for each such wait.
        if (!ready_)
            return kDNSServiceErr_NoError;
        ready_ = false;
        return DNSServiceProcessResult(connection_.get());
    }

private:
    // Takes ownership on success alone. After a failure ref may still be the connection's own,
    // which no operation may own, and the caller's operation stays as it was.
    static DNSServiceErrorType adopt(OperationPtr& operation, DNSServiceRef ref, DNSServiceErrorType error)
    {
        if (error == kDNSServiceErr_NoError)
            operation = std::make_unique<SharedOperation>(ref);
        return error;
    }

    // Must outlive the operations made on it: their refs are subordinate to this one, and
    // deallocating it ends them too.
    ScopedDnsServiceRef connection_;
    bool ready_ = false;
};
} // namespace

// Indexes pass unchanged here in both directions: 0 stays "any interface" and 0xFFFFFFFF stays
// "local only", as dns_sd.h defines them.
uint32_t toDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    return interfaceIndex;
}

uint32_t fromDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    return interfaceIndex;
}

// Gives null when the daemon can't be reached, so callers must be ready to work without a
// connection.
std::unique_ptr<DaemonConnection> DaemonConnection::open()
{
    DNSServiceRef connection = nullptr;
    if (DNSServiceCreateConnection(&connection) != kDNSServiceErr_NoError || connection == nullptr)
        return nullptr;
    return std::make_unique<SharedConnection>(connection);
}
} // namespace dnssd

#endif
