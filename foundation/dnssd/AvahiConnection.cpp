// The browser's daemon connection on Linux: a client of Avahi on a poll thread of its own
// (AvahiSession). Operations are started and stopped there; their replies are queued, in
// the shape of the dns_sd replies, and run on the browsing thread by processReplies(), so the
// browser sees the same replies on the same thread as with the dns_sd interface elsewhere.
// Addresses come from A and AAAA record browsers on the interface, which run until the
// look-up is stopped: a host whose address changes (a DHCP renewal, another network) is
// reported with the new address added and, once the old record leaves the daemon's cache,
// the old one removed, as the dns_sd interface reports them (with and without the add flag).
#if !defined(__APPLE__)

#include "foundation/dnssd/AvahiSession.h"
#include "foundation/dnssd/DaemonConnection.h"
#include "foundation/dnssd/MulticastQuestion.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace dnssd
{
namespace
{
constexpr size_t kMaxTxtLength = 65535;

// Names as the dns_sd interface gives them ("_TesselMeter._tcp.", "local.", "host.local.").
std::string withFinalDot(const char* text)
{
    std::string out = text != nullptr ? text : "";
    if (!out.empty() && out.back() != '.')
        out += '.';
    return out;
}

// Names as Avahi takes them.
std::string withoutFinalDot(const std::string& text)
{
    if (text.size() > 1 && text.back() == '.' && text[text.size() - 2] != '\\')
        return text.substr(0, text.size() - 1);
    return text;
}

std::vector<unsigned char> txtBytes(AvahiStringList* txt)
{
    std::vector<unsigned char> bytes(kMaxTxtLength);
    bytes.resize(avahi_string_list_serialize(txt, bytes.data(), bytes.size()));
    return bytes;
}

class AvahiConnection;

// The poll thread's record of one operation; its address is the context of its Avahi objects.
struct PollOperation
{
    enum class Kind
    {
        browse,
        resolve,
        lookup
    };

    Kind kind = Kind::browse;
    uint64_t id = 0;
    AvahiConnection* connection = nullptr;
    uint32_t interfaceIndex = 0; // ours: 0 every interface, 0xFFFFFFFF local only
    std::string type;
    std::string name;
    std::string domain;
    std::string hostname;
    DNSServiceBrowseReply browseReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    AddrInfoReply lookupReply = nullptr;
    void* context = nullptr;

    AvahiServiceBrowser* browser = nullptr;
    AvahiServiceResolver* resolver = nullptr;
    AvahiRecordBrowser* records[2] = {nullptr, nullptr};
    // Browse: the instances announced, per interface, with the count of protocols (IPv4,
    // IPv6) announcing each, so that each is added once and withdrawn with its last protocol.
    std::map<std::tuple<int, std::string, std::string, std::string>, int> announced;
};

// The caller's handle of one operation; destroying it stops the operation.
class OperationHandle final : public Operation
{
public:
    OperationHandle(AvahiConnection& connection, uint64_t id) : connection_(connection), id_(id) {}
    ~OperationHandle() override;

private:
    AvahiConnection& connection_;
    const uint64_t id_;
};

class AvahiConnection final : public DaemonConnection, private AvahiSession::Owner
{
public:
    AvahiConnection() : session_(*this) {}
    // The session ends first: its close frees the Avahi objects of pollOperations_.
    ~AvahiConnection() override { session_.stop(); }

    bool start() { return session_.start(); }

    DNSServiceErrorType browse(OperationPtr& operation, uint32_t interfaceIndex, const char* type,
                               DNSServiceBrowseReply reply, void* context) override
    {
        auto op = newOperation(PollOperation::Kind::browse, interfaceIndex, context);
        op->type = type != nullptr ? type : "";
        op->browseReply = reply;
        return begin(std::move(op), operation);
    }

    DNSServiceErrorType resolve(OperationPtr& operation, uint32_t interfaceIndex, const char* name,
                                const char* type, const char* domain, DNSServiceResolveReply reply,
                                void* context) override
    {
        auto op = newOperation(PollOperation::Kind::resolve, interfaceIndex, context);
        op->name = name != nullptr ? name : "";
        op->type = type != nullptr ? type : "";
        op->domain = domain != nullptr ? domain : "";
        op->resolveReply = reply;
        return begin(std::move(op), operation);
    }

    DNSServiceErrorType getAddrInfo(OperationPtr& operation, uint32_t interfaceIndex, const char* hostname,
                                    AddrInfoReply reply, void* context) override
    {
        auto op = newOperation(PollOperation::Kind::lookup, interfaceIndex, context);
        op->hostname = hostname != nullptr ? hostname : "";
        op->lookupReply = reply;
        return begin(std::move(op), operation);
    }

    int wait(std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        repliesReady_.wait_for(lock, timeout, [this] { return !replies_.empty() || interrupted_; });
        return int(replies_.size());
    }

    DNSServiceErrorType processReplies() override
    {
        std::deque<Reply> replies;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            replies.swap(replies_);
        }
        DNSServiceErrorType firstError = kDNSServiceErr_NoError;
        for (auto& reply : replies)
        {
            if (reply.id == 0)
            {
                if (firstError == kDNSServiceErr_NoError)
                    firstError = reply.connectionError;
                continue;
            }
            {
                // An operation stopped by an earlier reply of this round gets no more.
                std::lock_guard<std::mutex> lock(mutex_);
                if (live_.count(reply.id) == 0)
                    continue;
            }
            reply.deliver();
        }
        return firstError;
    }

    void interrupt() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            interrupted_ = true;
        }
        repliesReady_.notify_all();
    }

    // Avahi keeps one question per record for all its clients and asks it again on its own
    // schedule only, which backs off to an hour: new resolves and look-ups of a record that ran
    // out (its host unreachable for longer than its life) ask nothing. The question goes out
    // here instead, and the daemon takes the multicast answers into its cache, where the
    // running operations see them.
    bool askOnNetwork(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                      const std::string& domain, const std::string& hostname) override
    {
        if (interfaceIndex == kInterfaceIndexAny || interfaceIndex == kInterfaceIndexLocalOnly)
            return false;
        std::vector<Question> questions;
        if (!name.empty())
        {
            Question srv{{name}, kRecordTypeSrv};
            for (const auto& part : {type, domain})
                for (auto& label : labelsOf(part))
                    srv.labels.push_back(std::move(label));
            questions.push_back(std::move(srv));
        }
        if (!hostname.empty())
            questions.push_back({labelsOf(hostname), kRecordTypeA});
        return sendMulticastQuery(encodeQuery(questions), toDaemonInterfaceIndex(interfaceIndex));
    }

    bool askForInstancesOnNetwork(uint32_t interfaceIndex, const std::string& type,
                                  const std::string& domain) override
    {
        if (interfaceIndex == kInterfaceIndexAny || interfaceIndex == kInterfaceIndexLocalOnly)
            return false;
        Question ptr{labelsOf(type), kRecordTypePtr};
        for (auto& label : labelsOf(domain.empty() ? "local." : domain))
            ptr.labels.push_back(std::move(label));
        return sendMulticastQuery(encodeQuery({ptr}), toDaemonInterfaceIndex(interfaceIndex));
    }

    uint64_t daemonGeneration() const override { return generation_.load(); }

    void stopOperation(uint64_t id)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live_.erase(id);
        }
        session_.post(
            [this, id]
            {
                const auto it = pollOperations_.find(id);
                if (it == pollOperations_.end())
                    return;
                freeObjects(*it->second);
                pollOperations_.erase(it);
            });
    }

private:
    struct Reply
    {
        uint64_t id = 0; // 0: a notice of the connection itself
        std::function<void()> deliver;
        DNSServiceErrorType connectionError = kDNSServiceErr_NoError;
    };

    static std::shared_ptr<PollOperation> newOperation(PollOperation::Kind kind, uint32_t interfaceIndex,
                                                       void* context)
    {
        auto op = std::make_shared<PollOperation>();
        op->kind = kind;
        op->interfaceIndex = interfaceIndex;
        op->context = context;
        return op;
    }

    DNSServiceErrorType begin(std::shared_ptr<PollOperation> op, OperationPtr& operation)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            op->id = nextId_++;
            live_.insert(op->id);
        }
        op->connection = this;
        operation = std::make_unique<OperationHandle>(*this, op->id);
        session_.post(
            [this, op]
            {
                pollOperations_[op->id] = op;
                if (AvahiClient* client = session_.client())
                    makeObjects(*op, client);
            });
        return kDNSServiceErr_NoError;
    }

    // Poll thread from here on.

    void onClientUp(AvahiClient* client) override
    {
        for (auto& [id, op] : pollOperations_)
            makeObjects(*op, client);
        ++generation_;
    }

    void onClientDown(int) override
    {
        // What the daemon told is void now: every instance goes, and comes again with the
        // daemon, so that resolves and look-ups start afresh on the new client.
        for (auto& [id, op] : pollOperations_)
        {
            freeObjects(*op);
            for (const auto& [key, count] : op->announced)
                queueBrowseReply(*op, 0, std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                 std::get<3>(key));
            op->announced.clear();
        }
        Reply notice;
        notice.connectionError = kErrServiceNotRunning;
        queue(std::move(notice));
    }

    void onSessionClosing() override
    {
        for (auto& [id, op] : pollOperations_)
            freeObjects(*op);
        pollOperations_.clear();
    }

    void makeObjects(PollOperation& op, AvahiClient* client)
    {
        const int interface = toAvahiInterface(op.interfaceIndex);
        switch (op.kind)
        {
        case PollOperation::Kind::browse:
            if (op.browser != nullptr)
                return;
            op.browser = avahi_service_browser_new(client, interface, AVAHI_PROTO_UNSPEC,
                                                   withoutFinalDot(op.type).c_str(), nullptr,
                                                   AvahiLookupFlags(0), &AvahiConnection::onBrowse, &op);
            if (op.browser == nullptr)
                queueError(op, fromAvahiError(avahi_client_errno(client)));
            return;
        case PollOperation::Kind::resolve:
            if (op.resolver != nullptr)
                return;
            // The addresses come from the look-up that the browser starts after the resolve.
            op.resolver = avahi_service_resolver_new(
                client, interface, AVAHI_PROTO_UNSPEC, op.name.c_str(), withoutFinalDot(op.type).c_str(),
                withoutFinalDot(op.domain).c_str(), AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                &AvahiConnection::onResolve, &op);
            if (op.resolver == nullptr)
                queueError(op, fromAvahiError(avahi_client_errno(client)));
            return;
        case PollOperation::Kind::lookup:
            for (int i = 0; i < 2; ++i)
            {
                if (op.records[i] != nullptr)
                    continue;
                op.records[i] = avahi_record_browser_new(
                    client, interface, AVAHI_PROTO_UNSPEC, withoutFinalDot(op.hostname).c_str(),
                    AVAHI_DNS_CLASS_IN, i == 0 ? AVAHI_DNS_TYPE_A : AVAHI_DNS_TYPE_AAAA, AvahiLookupFlags(0),
                    &AvahiConnection::onRecord, &op);
                if (op.records[i] == nullptr)
                {
                    queueError(op, fromAvahiError(avahi_client_errno(client)));
                    return;
                }
            }
            return;
        }
    }

    static void freeObjects(PollOperation& op)
    {
        if (op.browser != nullptr)
            avahi_service_browser_free(op.browser);
        op.browser = nullptr;
        if (op.resolver != nullptr)
            avahi_service_resolver_free(op.resolver);
        op.resolver = nullptr;
        for (auto*& record : op.records)
        {
            if (record != nullptr)
                avahi_record_browser_free(record);
            record = nullptr;
        }
    }

    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* context)
    {
        auto& op = *static_cast<PollOperation*>(context);
        if (event == AVAHI_BROWSER_FAILURE)
        {
            op.connection->queueError(
                op, fromAvahiError(avahi_client_errno(avahi_service_browser_get_client(browser))));
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
            return;
        const auto key = std::make_tuple(int(interface), std::string(name ? name : ""), withFinalDot(type),
                                         withFinalDot(domain));
        if (event == AVAHI_BROWSER_NEW)
        {
            if (op.announced[key]++ == 0)
                op.connection->queueBrowseReply(op, kDNSServiceFlagsAdd, std::get<0>(key), std::get<1>(key),
                                                std::get<2>(key), std::get<3>(key));
            return;
        }
        const auto it = op.announced.find(key);
        if (it == op.announced.end() || --it->second > 0)
            return;
        op.announced.erase(it);
        op.connection->queueBrowseReply(op, 0, std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                        std::get<3>(key));
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* hostName, const AvahiAddress*, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags, void* context)
    {
        auto& op = *static_cast<PollOperation*>(context);
        if (event != AVAHI_RESOLVER_FOUND)
        {
            op.connection->queueError(
                op, fromAvahiError(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
            return;
        }
        char fullname[kFullNameBufferSize] = {};
        constructFullName(fullname, name, type, domain);
        op.connection->queue(op.id,
                             [reply = op.resolveReply, context = op.context,
                              index = fromDaemonInterfaceIndex(uint32_t(interface)),
                              fullname = std::string(fullname), host = withFinalDot(hostName),
                              port = htons(port), txt = txtBytes(txt)]
                             {
                                 reply(nullptr, 0, index, kDNSServiceErr_NoError, fullname.c_str(),
                                       host.c_str(), port, uint16_t(txt.size()), txt.data(), context);
                             });
    }

    static void onRecord(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol,
                         AvahiBrowserEvent event, const char*, uint16_t, uint16_t type, const void* data,
                         size_t size, AvahiLookupResultFlags, void* context)
    {
        auto& op = *static_cast<PollOperation*>(context);
        if (event == AVAHI_BROWSER_FAILURE)
        {
            op.connection->queueError(
                op, fromAvahiError(avahi_client_errno(avahi_record_browser_get_client(browser))));
            return;
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || data == nullptr)
            return;
        const DNSServiceFlags flags = event == AVAHI_BROWSER_NEW ? kDNSServiceFlagsAdd : 0;
        sockaddr_storage address{};
        if (type == AVAHI_DNS_TYPE_A && size == 4)
        {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            std::memcpy(&in->sin_addr, data, 4);
        }
        else if (type == AVAHI_DNS_TYPE_AAAA && size == 16)
        {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            std::memcpy(&in6->sin6_addr, data, 16);
            in6->sin6_scope_id = uint32_t(interface);
        }
        else
        {
            return;
        }
        op.connection->queue(op.id,
                             [reply = op.lookupReply, context = op.context,
                              index = fromDaemonInterfaceIndex(uint32_t(interface)), host = op.hostname,
                              address, flags]
                             {
                                 reply(nullptr, flags, index, kDNSServiceErr_NoError, host.c_str(),
                                       reinterpret_cast<const sockaddr*>(&address), 0, context);
                             });
    }

    void queueBrowseReply(const PollOperation& op, DNSServiceFlags flags, int interface,
                          const std::string& name, const std::string& type, const std::string& domain)
    {
        queue(op.id,
              [reply = op.browseReply, context = op.context, flags,
               index = fromDaemonInterfaceIndex(uint32_t(interface)), name, type, domain]
              {
                  reply(nullptr, flags, index, kDNSServiceErr_NoError, name.c_str(), type.c_str(),
                        domain.c_str(), context);
              });
    }

    // The operation's own reply, carrying the error, as the dns_sd interface reports one.
    void queueError(const PollOperation& op, DNSServiceErrorType error)
    {
        if (error == kDNSServiceErr_NoError)
            error = kDNSServiceErr_Unknown;
        const uint32_t index = op.interfaceIndex;
        switch (op.kind)
        {
        case PollOperation::Kind::browse:
            queue(op.id, [reply = op.browseReply, context = op.context, index, error]
                  { reply(nullptr, 0, index, error, nullptr, nullptr, nullptr, context); });
            return;
        case PollOperation::Kind::resolve:
            queue(op.id, [reply = op.resolveReply, context = op.context, index, error]
                  { reply(nullptr, 0, index, error, nullptr, nullptr, 0, 0, nullptr, context); });
            return;
        case PollOperation::Kind::lookup:
            queue(op.id, [reply = op.lookupReply, context = op.context, index, error, host = op.hostname]
                  { reply(nullptr, 0, index, error, host.c_str(), nullptr, 0, context); });
            return;
        }
    }

    void queue(uint64_t id, std::function<void()> deliver)
    {
        Reply reply;
        reply.id = id;
        reply.deliver = std::move(deliver);
        queue(std::move(reply));
    }

    void queue(Reply reply)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            replies_.push_back(std::move(reply));
        }
        repliesReady_.notify_all();
    }

    // Guards the caller's side: the live operations, the replies waiting, the interrupt.
    std::mutex mutex_;
    std::condition_variable repliesReady_;
    std::set<uint64_t> live_;
    std::deque<Reply> replies_;
    bool interrupted_ = false;
    std::atomic<uint64_t> generation_{0};
    uint64_t nextId_ = 1; // ids are never reused, so a late reply finds no operation

    // Poll thread only.
    std::map<uint64_t, std::shared_ptr<PollOperation>> pollOperations_;

    AvahiSession session_;
};

OperationHandle::~OperationHandle()
{
    connection_.stopOperation(id_);
}
} // namespace

std::unique_ptr<DaemonConnection> DaemonConnection::open()
{
    // Connecting happens on the session's thread: nothing here waits for the bus or the
    // daemon. A daemon that cannot be reached is reported by the browsing thread.
    auto connection = std::make_unique<AvahiConnection>();
    if (!connection->start())
        return nullptr;
    return connection;
}
} // namespace dnssd

#endif
