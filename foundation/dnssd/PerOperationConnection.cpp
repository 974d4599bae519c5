// The daemon connection where the platform library has no shared connection, no address
// look-up and no local-only interface (Avahi's dns_sd compatibility library on Linux):
// every operation owns its reference, the browsing thread waits on all their sockets,
// addresses come from A and AAAA record queries, and our own timer ends those queries.
#if !defined(__APPLE__)

#include "foundation/dnssd/DaemonConnection.h"
#include "foundation/dnssd/ScopedDnsServiceRef.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dnssd
{
namespace
{
constexpr uint16_t kRecordTypeA = 1;
constexpr uint16_t kRecordTypeAAAA = 28;
constexpr uint16_t kRecordClassIN = 1;
// How long an address look-up runs before its time-out reply.
constexpr std::chrono::seconds kAddressLookupTime{5};

// Looked up once and kept for the life of the process; 0 means that no interface named "lo" was
// found.
uint32_t loopbackIndex()
{
    static const uint32_t index = if_nametoindex("lo");
    return index;
}

// The little that the connection needs to know of whoever sets a timer. The registry holds a plain
// pointer, so a target must remove its timer before it is destroyed.
class TimeoutTarget
{
public:
    virtual ~TimeoutTarget() = default;
    virtual void onTimeout() = 0;
};

// Keeps a registry of references and timers but owns neither: the operations do, and they
// deregister themselves when destroyed, so the connection must outlive them. wait() notes which
// sockets are ready by id, and processReplies() looks each id up again before using it, because
// one reply may destroy other operations.
class PerOperationConnection final : public DaemonConnection
{
public:
    PerOperationConnection()
    {
        // Both ends must be non-blocking: wait() reads until the pipe is empty, and wake() writes
        // while registryMutex_ is held, so a blocking end could hang either of them.
        if (pipe(wakePipe_) == 0)
        {
            for (int fd : wakePipe_)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        else
        {
            // Without a pipe, poll() ignores the negative descriptor and wake() does nothing; a
            // new socket is then noticed only from the next wait on.
            wakePipe_[0] = wakePipe_[1] = -1;
        }
    }

    ~PerOperationConnection() override
    {
        for (int fd : wakePipe_)
            if (fd >= 0)
                close(fd);
    }

    DNSServiceErrorType browse(OperationPtr& operation, uint32_t interfaceIndex, const char* type,
                               DNSServiceBrowseReply reply, void* context) override;
    DNSServiceErrorType resolve(OperationPtr& operation, uint32_t interfaceIndex, const char* name,
                                const char* type, const char* domain, DNSServiceResolveReply reply,
                                void* context) override;
    DNSServiceErrorType getAddrInfo(OperationPtr& operation, uint32_t interfaceIndex, const char* hostname,
                                    AddrInfoReply reply, void* context) override;
    int wait(std::chrono::milliseconds timeout) override;
    DNSServiceErrorType processReplies() override;

    uint64_t addWatch(DNSServiceRef ref)
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        const uint64_t id = nextId_++;
        watches_[id] = ref;
        wake();
        return id;
    }
    // A running wait() keeps the sockets it has already collected and may still report this id as
    // ready; processReplies() then finds no entry and skips it.
    void removeWatch(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        watches_.erase(id);
    }
    // Timers do not wake or shorten a wait. They fire in the first processReplies() at or after
    // the deadline, so that has to be called even when wait() returned 0.
    uint64_t addTimer(std::chrono::steady_clock::time_point deadline, TimeoutTarget* target)
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        const uint64_t id = nextId_++;
        timers_[id] = {deadline, target};
        return id;
    }
    void removeTimer(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        timers_.erase(id);
    }

private:
    // New sockets are watched from the next wait on, so a running wait is cut short.
    void wake()
    {
        // A failed write to a full pipe does no harm, since the bytes already in it end the wait
        // just as well.
        if (wakePipe_[1] >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] const ssize_t ignored = write(wakePipe_[1], &byte, 1);
        }
    }

    struct Timer
    {
        std::chrono::steady_clock::time_point deadline;
        TimeoutTarget* target;
    };

    std::mutex registryMutex_; // guards the two maps; wait() reads them without the caller's lock
    // Starting at 1 leaves 0 free to mean "not registered" in WatchedRef and AddressLookup.
    uint64_t nextId_ = 1;      // ids are never reused, so a stale id finds nothing
    std::map<uint64_t, DNSServiceRef> watches_;
    std::map<uint64_t, Timer> timers_;
    std::vector<uint64_t> ready_; // browsing thread only
    int wakePipe_[2] = {-1, -1};
};

// One reference of the daemon, watched by the connection for as long as it lives.
class WatchedRef
{
public:
    explicit WatchedRef(PerOperationConnection& connection) : connection_(connection) {}
    // The body runs before the members are destroyed, so the id leaves the registry before ref_
    // lets go of the reference. In the other order wait() could ask a released reference for its
    // socket.
    ~WatchedRef()
    {
        if (id_ != 0)
            connection_.removeWatch(id_);
    }
    WatchedRef(const WatchedRef&) = delete;
    WatchedRef& operator=(const WatchedRef&) = delete;

    // Takes ownership and starts the watch. Call it once per object: id_ holds a single id, so a
    // second call would lose track of the first watch.
    void adopt(DNSServiceRef ref)
    {
        ref_.reset(ref);
        id_ = connection_.addWatch(ref);
    }
    DNSServiceRef get() const { return ref_.get(); }

private:
    PerOperationConnection& connection_;
    ScopedDnsServiceRef ref_;
    uint64_t id_ = 0;
};

// The object's own address is the daemon's callback context, so it has to stay where it was
// allocated; only the pointer to it is moved. Destroying it ends the watch and releases the
// reference.
class BrowseOperation final : public Operation
{
public:
    BrowseOperation(PerOperationConnection& c, DNSServiceBrowseReply reply, void* context)
        : ref_(c), reply_(reply), context_(context)
    {
    }

    DNSServiceErrorType start(uint32_t interfaceIndex, const char* type)
    {
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType error = DNSServiceBrowse(&ref, 0, toDaemonInterfaceIndex(interfaceIndex),
                                                           type, nullptr, &BrowseOperation::onReply, this);
        if (error == kDNSServiceErr_NoError && ref != nullptr)
            ref_.adopt(ref);
        return error;
    }

private:
    // Swaps the daemon's context for the caller's and turns the loopback index back into the
    // local-only one. The reply comes last, so self is not used after the receiver has run.
    static void onReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                        DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                        void* context)
    {
        auto* self = static_cast<BrowseOperation*>(context);
        self->reply_(ref, flags, fromDaemonInterfaceIndex(interfaceIndex), error, name, type, domain,
                     self->context_);
    }

    WatchedRef ref_;
    DNSServiceBrowseReply reply_;
    void* context_;
};

class ResolveOperation final : public Operation
{
public:
    ResolveOperation(PerOperationConnection& c, DNSServiceResolveReply reply, void* context)
        : ref_(c), reply_(reply), context_(context)
    {
    }

    DNSServiceErrorType start(uint32_t interfaceIndex, const char* name, const char* type, const char* domain)
    {
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType error =
            DNSServiceResolve(&ref, 0, toDaemonInterfaceIndex(interfaceIndex), name, type, domain,
                              &ResolveOperation::onReply, this);
        if (error == kDNSServiceErr_NoError && ref != nullptr)
            ref_.adopt(ref);
        return error;
    }

private:
    // Only the interface index and the context are changed on the way through; the port stays in
    // network byte order and the TXT record stays raw bytes.
    static void onReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                        DNSServiceErrorType error, const char* fullname, const char* hostTarget,
                        uint16_t port, uint16_t txtLength, const unsigned char* txt, void* context)
    {
        auto* self = static_cast<ResolveOperation*>(context);
        self->reply_(ref, flags, fromDaemonInterfaceIndex(interfaceIndex), error, fullname, hostTarget, port,
                     txtLength, txt, self->context_);
    }

    WatchedRef ref_;
    DNSServiceResolveReply reply_;
    void* context_;
};

// The platform's address look-up, made of one A and one AAAA record query on the
// interface, ended by our own timer with the platform's time-out reply.
class AddressLookup final : public Operation, private TimeoutTarget
{
public:
    // The name is copied because the time-out reply needs it long after this call; a null name
    // becomes an empty one.
    AddressLookup(PerOperationConnection& c, uint32_t interfaceIndex, const char* hostname,
                  AddrInfoReply reply, void* context)
        : connection_(c), interfaceIndex_(interfaceIndex), hostname_(hostname ? hostname : ""), ipv4_(c),
          ipv6_(c), reply_(reply), context_(context)
    {
    }

    // A timer left behind would point at a destroyed object. The id is 0 if start() failed or the
    // timer has already fired.
    ~AddressLookup() override
    {
        if (timerId_ != 0)
            connection_.removeTimer(timerId_);
    }

    DNSServiceErrorType start()
    {
        for (auto [query, type] : {std::pair<WatchedRef*, uint16_t>{&ipv4_, kRecordTypeA},
                                   std::pair<WatchedRef*, uint16_t>{&ipv6_, kRecordTypeAAAA}})
        {
            DNSServiceRef ref = nullptr;
            const DNSServiceErrorType error =
                DNSServiceQueryRecord(&ref, 0, toDaemonInterfaceIndex(interfaceIndex_), hostname_.c_str(),
                                      type, kRecordClassIN, &AddressLookup::onRecord, this);
            // If the A query started but the AAAA one fails, the caller of start() destroys this
            // object, and that ends the first query too.
            if (error != kDNSServiceErr_NoError)
                return error;
            if (ref != nullptr)
                query->adopt(ref);
        }
        // Set last, so only a look-up with both queries started can time out.
        timerId_ = connection_.addTimer(std::chrono::steady_clock::now() + kAddressLookupTime, this);
        return kDNSServiceErr_NoError;
    }

private:
    // Serves both queries. An error is passed on with a null address; a record of another type, or
    // whose length does not match its type, is dropped without a reply.
    static void onRecord(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* fullname, uint16_t recordType, uint16_t,
                         uint16_t dataLength, const void* data, uint32_t ttl, void* context)
    {
        auto* self = static_cast<AddressLookup*>(context);
        const uint32_t ourIndex = fromDaemonInterfaceIndex(interfaceIndex);
        if (error != kDNSServiceErr_NoError)
        {
            self->reply_(ref, flags, ourIndex, error, fullname, nullptr, ttl, self->context_);
            return;
        }
        if (recordType == kRecordTypeA && dataLength == 4 && data != nullptr)
        {
            // The address lives on this stack frame, so the receiver must copy what it wants to
            // keep. The record's bytes are already in network order, and memcpy makes no demand on
            // their alignment.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            std::memcpy(&address.sin_addr, data, 4);
            self->reply_(ref, flags, ourIndex, error, fullname, reinterpret_cast<const sockaddr*>(&address),
                         ttl, self->context_);
        }
        else if (recordType == kRecordTypeAAAA && dataLength == 16 && data != nullptr)
        {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            std::memcpy(&address.sin6_addr, data, 16);
            // The scope needs the real interface index as the daemon gave it: on loopback,
            // ourIndex has already become kInterfaceIndexLocalOnly, which names no actual
            // interface.
            address.sin6_scope_id = interfaceIndex;
            self->reply_(ref, flags, ourIndex, error, fullname, reinterpret_cast<const sockaddr*>(&address),
                         ttl, self->context_);
        }
    }

    void onTimeout() override
    {
        // Removed before the reply so that it fires once; left in the map, it would expire again
        // in each later round. The two queries go on if the receiver keeps the look-up.
        connection_.removeTimer(timerId_);
        timerId_ = 0;
        // The receiver usually destroys this look-up in its reply: touch nothing after it.
        reply_(ipv4_.get(), 0, interfaceIndex_, kErrTimeout, hostname_.c_str(), nullptr, 0, context_);
    }

    PerOperationConnection& connection_;
    const uint32_t interfaceIndex_;
    const std::string hostname_;
    WatchedRef ipv4_;
    WatchedRef ipv6_;
    AddrInfoReply reply_;
    void* context_;
    uint64_t timerId_ = 0;
};

// The caller's pointer is replaced only on success. On failure it keeps what it held, and the new
// operation is destroyed on return; resolve() and getAddrInfo() work the same way.
DNSServiceErrorType PerOperationConnection::browse(OperationPtr& operation, uint32_t interfaceIndex,
                                                   const char* type, DNSServiceBrowseReply reply,
                                                   void* context)
{
    auto browse = std::make_unique<BrowseOperation>(*this, reply, context);
    const DNSServiceErrorType error = browse->start(interfaceIndex, type);
    if (error == kDNSServiceErr_NoError)
        operation = std::move(browse);
    return error;
}

DNSServiceErrorType PerOperationConnection::resolve(OperationPtr& operation, uint32_t interfaceIndex,
                                                    const char* name, const char* type, const char* domain,
                                                    DNSServiceResolveReply reply, void* context)
{
    auto resolve = std::make_unique<ResolveOperation>(*this, reply, context);
    const DNSServiceErrorType error = resolve->start(interfaceIndex, name, type, domain);
    if (error == kDNSServiceErr_NoError)
        operation = std::move(resolve);
    return error;
}

DNSServiceErrorType PerOperationConnection::getAddrInfo(OperationPtr& operation, uint32_t interfaceIndex,
                                                        const char* hostname, AddrInfoReply reply,
                                                        void* context)
{
    auto lookup = std::make_unique<AddressLookup>(*this, interfaceIndex, hostname, reply, context);
    const DNSServiceErrorType error = lookup->start();
    if (error == kDNSServiceErr_NoError)
        operation = std::move(lookup);
    return error;
}

// Returns the number of ready references, not counting the wake pipe, so 0 can mean a time-out, a
// signal or a wake-up for a new socket. A negative result is a failed poll().
int PerOperationConnection::wait(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    fds.push_back({wakePipe_[0], POLLIN, 0});
    {
        // The lock covers only the collecting of sockets. Held during poll(), it would block
        // addWatch() and removeWatch() for the whole wait.
        std::lock_guard<std::mutex> lock(registryMutex_);
        for (const auto& [id, ref] : watches_)
        {
            const int fd = DNSServiceRefSockFD(ref);
            if (fd < 0)
                continue;
            fds.push_back({fd, POLLIN, 0});
            ids.push_back(id);
        }
    }
    const int result = poll(fds.data(), nfds_t(fds.size()), int(timeout.count()));
    if (result < 0)
        return errno == EINTR ? 0 : result;
    // Bytes left in the pipe would make the next poll() return at once.
    if (fds[0].revents & POLLIN)
    {
        char buffer[64];
        while (read(wakePipe_[0], buffer, sizeof buffer) > 0)
        {
        }
    }
    ready_.clear();
    // Entry 0 is the pipe, so fds[i] belongs to ids[i - 1]: with watches 3 and 7, fds[2] is the
    // socket of id 7. Testing for any event also catches hang-ups and errors, which
    // DNSServiceProcessResult can then report.
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready_.push_back(ids[i - 1]);
    return int(ready_.size());
}

// Runs the callbacks for ready sockets, then those for expired timers. In that order an answer
// that arrives together with the deadline is delivered first, and its receiver can still cancel
// the time-out by destroying the look-up. An error does not stop the round; the first one is
// returned.
DNSServiceErrorType PerOperationConnection::processReplies()
{
    DNSServiceErrorType firstError = kDNSServiceErr_NoError;
    std::vector<uint64_t> ready;
    // Takes the ids out, so each is handled once; a second call without a wait between them deals
    // only with timers.
    ready.swap(ready_);
    for (uint64_t id : ready)
    {
        DNSServiceRef ref = nullptr;
        {
            // The lock is dropped before the callback runs, because a reply may start or stop
            // operations, and these take the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(registryMutex_);
            const auto it = watches_.find(id);
            if (it == watches_.end())
                continue; // stopped by an earlier reply of this round
            ref = it->second;
        }
        // Processing a reference with nothing to read would block the thread.
        pollfd fd{DNSServiceRefSockFD(ref), POLLIN, 0};
        if (fd.fd < 0 || poll(&fd, 1, 0) <= 0)
            continue;
        const DNSServiceErrorType error = DNSServiceProcessResult(ref);
        if (error != kDNSServiceErr_NoError && firstError == kDNSServiceErr_NoError)
            firstError = error;
    }

    const auto now = std::chrono::steady_clock::now();
    // Expired ids are collected first, since onTimeout() erases from timers_ and would upset a
    // loop over the map.
    std::vector<uint64_t> expired;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        for (const auto& [id, timer] : timers_)
            if (timer.deadline <= now)
                expired.push_back(id);
    }
    for (uint64_t id : expired)
    {
        TimeoutTarget* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(registryMutex_);
            const auto it = timers_.find(id);
            // An earlier time-out reply in this loop may have destroyed this look-up along with
            // its timer.
            if (it == timers_.end())
                continue;
            target = it->second.target;
        }
        target->onTimeout();
    }
    return firstError;
}
} // namespace

// With "lo" at index 1, the local-only index becomes 1, while 0 and 3 pass unchanged. Without a
// loopback interface the local-only value itself is passed on.
uint32_t toDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    if (interfaceIndex == kInterfaceIndexLocalOnly && loopbackIndex() != 0)
        return loopbackIndex();
    return interfaceIndex;
}

uint32_t fromDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    // The test for 0 matters when no loopback was found: loopbackIndex() is then 0 too, and an
    // unspecified interface would be taken for local-only.
    if (interfaceIndex != 0 && interfaceIndex == loopbackIndex())
        return kInterfaceIndexLocalOnly;
    return interfaceIndex;
}

std::unique_ptr<DaemonConnection> DaemonConnection::open()
{
    // There is no connection to make here; a domain enumeration tells whether the daemon
    // answers at all, so that a browser without a daemon stays idle as it would elsewhere.
    DNSServiceRef probe = nullptr;
    const DNSServiceErrorType error = DNSServiceEnumerateDomains(
        &probe, kDNSServiceFlagsRegistrationDomains, 0,
        [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, void*) {}, nullptr);
    // Ends the enumeration on both return paths. Nothing processes the probe's replies; only the
    // error from starting it counts.
    ScopedDnsServiceRef probeRef(probe);
    if (error != kDNSServiceErr_NoError)
        return nullptr;
    return std::make_unique<PerOperationConnection>();
}
} // namespace dnssd

#endif
