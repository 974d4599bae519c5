#include "foundation/dnssd/BonjourBrowser.h"

#include "foundation/Trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace dnssd
{
namespace
{
constexpr std::chrono::milliseconds kWaitTime{500};

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}
} // namespace

BonjourBrowser::BonjourBrowser() : BonjourBrowser(DaemonConnection::open()) {}

BonjourBrowser::BonjourBrowser(std::unique_ptr<DaemonConnection> connection)
    : connection_(std::move(connection))
{
    // The trace log is created without a lock by its first user: make sure that is not one
    // of several browsing threads tracing at once.
    Singleton<Trace>::getInstance();
    running_ = true;
}

void BonjourBrowser::startThread()
{
    // Started by the first browseFor rather than by the constructor: the thread calls the
    // subclass's callbacks, which must not run before the subclass is fully constructed.
    if (!thread_.joinable() && running_)
        thread_ = std::thread([this] { thread(); });
}

BonjourBrowser::~BonjourBrowser()
{
    stopBrowsing();
    // The thread has ended, so no reply runs while the operations are released; services
    // (with their resolves and look-ups) go first, the browses next, the connection last.
    services_.clear();
    browseRefs_.clear();
    connection_.reset();
}

void BonjourBrowser::stopBrowsing()
{
    running_ = false;
    if (connection_)
        connection_->interrupt();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

Result BonjourBrowser::browseFor(const std::string& type, unsigned int interfaceIndex)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    startThread();
    if (!connection_)
        return Result(kErrServiceNotRunning);
    if (browseRefs_.count(type) != 0)
        return Result(0, "already browsing for service " + quoted(type));

    OperationPtr browse;
    const Result result(connection_->browse(browse, interfaceIndex, type.c_str(), &browseReply2, this));
    if (!result.isSuccess())
        return result;
    browseRefs_[type] = std::move(browse);
    return Result();
}

bool BonjourBrowser::askForInstances(const std::string& type, unsigned int interfaceIndex)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!connection_ || browseRefs_.count(type) == 0)
        return false;
    return connection_->askForInstancesOnNetwork(interfaceIndex, type, "local.");
}

uint64_t BonjourBrowser::daemonGeneration()
{
    // The connection is fixed from construction to destruction; the count is atomic.
    return connection_ ? connection_->daemonGeneration() : 0;
}

void BonjourBrowser::resolveAgain(const std::string& fullname)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = services_.find(fullname);
    if (it == services_.end() || !connection_)
        return;
    Service& service = it->second;
    const auto& description = service.description_;
    for (auto& [index, resolve] : service.resolveRefs_)
    {
        if (connection_->askOnNetwork(index, description.name, description.type, description.domain,
                                      description.hostTarget))
            continue; // the running operations take the answers
        // New operations in place of the running ones, which go first, so that the daemon takes
        // them as new questions rather than as more listeners of the old.
        resolve.reset();
        service.addrInfoRefs_.erase(index);
        const Result resolveResult(connection_->resolve(resolve, index, description.name.c_str(),
                                                        description.type.c_str(), description.domain.c_str(),
                                                        &resolveCallBack, &service));
        if (!resolveResult.isSuccess())
        {
            onBrowserErrorAsync(resolveResult);
            continue;
        }
        // The host's addresses are asked for now too: its SRV record may have run out as well,
        // and then no resolve reply comes to start the look-up until it is answered.
        if (description.hostTarget.empty())
            continue;
        OperationPtr lookup;
        const Result lookupResult(connection_->getAddrInfo(lookup, index, description.hostTarget.c_str(),
                                                           &getAddrInfoCallBack, &service));
        if (!lookupResult.isSuccess())
        {
            onBrowserErrorAsync(lookupResult);
            continue;
        }
        service.addrInfoRefs_[index] = std::move(lookup);
    }
}

Service* BonjourBrowser::findService(const std::string& fullname)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = services_.find(fullname);
    return it == services_.end() ? nullptr : &it->second;
}

void BonjourBrowser::thread()
{
    if (!connection_)
    {
        onBrowserErrorAsync(Result(0, "Invalid file descriptor"));
        return;
    }
    while (running_)
    {
        const int ready = connection_->wait(kWaitTime);
        if (ready < 0)
        {
            onBrowserErrorAsync(Result(0, "Select error: " + std::to_string(ready)));
            return;
        }
        if (!running_)
            return;
        // Also on a time-out: that is when address look-ups without a platform timer end.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const Result result(connection_->processReplies());
        if (!result.isSuccess())
            onBrowserErrorAsync(result);
    }
}

void browseReply2(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                  const char* serviceName, const char* regType, const char* replyDomain, void* context)
{
    auto* browser = static_cast<BonjourBrowser*>(context);
    const Result replyResult(error);
    if (!replyResult.isSuccess())
    {
        browser->onBrowserErrorAsync(replyResult);
        return;
    }

    char fullnameBuffer[kFullNameBufferSize] = {};
    const Result nameResult(constructFullName(fullnameBuffer, serviceName, regType, replyDomain));
    if (!nameResult.isSuccess())
    {
        browser->onBrowserErrorAsync(nameResult);
        return;
    }
    const std::string fullname(fullnameBuffer);

    if ((flags & kDNSServiceFlagsAdd) != 0)
    {
        auto it = browser->services_.find(fullname);
        if (it == browser->services_.end())
        {
            it = browser->services_.emplace(fullname, Service{}).first;
            Service& service = it->second;
            service.browser_ = browser;
            service.description_.fullname = fullname;
            service.description_.name = serviceName ? serviceName : "";
            service.description_.type = regType ? regType : "";
            service.description_.domain = replyDomain ? replyDomain : "";
            browser->onServiceDiscoveredAsync(service.description_);
        }
        Service& service = it->second;
        if (service.resolveRefs_.count(interfaceIndex) != 0)
            return;
        service.description_.addresses[interfaceIndex]; // an empty set until addresses arrive

        OperationPtr resolve;
        const Result resolveResult(browser->connection_->resolve(
            resolve, interfaceIndex, service.description_.name.c_str(), service.description_.type.c_str(),
            service.description_.domain.c_str(), &resolveCallBack, &service));
        if (!resolveResult.isSuccess())
        {
            browser->onBrowserErrorAsync(resolveResult);
            return;
        }
        service.resolveRefs_[interfaceIndex] = std::move(resolve);
        return;
    }

    const auto it = browser->services_.find(fullname);
    if (it == browser->services_.end())
    {
        browser->onBrowserErrorAsync(Result(0, "service with fullname " + quoted(fullname) + " not found"));
        return;
    }
    Service& service = it->second;
    auto& addresses = service.description_.addresses;
    const auto entry = addresses.find(interfaceIndex);
    if (entry == addresses.end())
    {
        // A stray withdrawal must not drop a service that is still announced elsewhere.
        TRACE(kPriority_Medium | kCategory_Network,
              "BonjourBrowser::browseReply - withdrawal of %s on unknown interface %u ignored",
              fullname.c_str(), interfaceIndex);
        browser->onBrowserErrorAsync(
            Result(0, "interface with index " + quoted(std::to_string(interfaceIndex)) + " not found"));
        return;
    }
    if (addresses.size() >= 2)
    {
        // Copied: a callback may browse again, but the set itself stays until erased below.
        const std::vector<std::string> removed(entry->second.begin(), entry->second.end());
        for (const auto& address : removed)
            browser->onAddressRemovedAsync(service.description_, address, interfaceIndex);
    }
    addresses.erase(interfaceIndex);
    service.resolveRefs_.erase(interfaceIndex);
    service.addrInfoRefs_.erase(interfaceIndex);
    if (!addresses.empty())
        return;

    browser->onServiceRemovedAsync(service.description_);
    browser->services_.erase(fullname);
}

void resolveCallBack(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                     const char*, const char* hostTarget, uint16_t portNetworkOrder, uint16_t txtLength,
                     const unsigned char* txtRecord, void* context)
{
    auto* service = static_cast<Service*>(context);
    BonjourBrowser* browser = service->browser_;
    const Result replyResult(error);
    if (!replyResult.isSuccess())
    {
        browser->onBrowserErrorAsync(replyResult);
        return;
    }

    const std::string host = hostTarget ? hostTarget : "";
    if (!service->description_.hostTarget.empty() && host != service->description_.hostTarget)
    {
        // Another host now: the addresses found for the old one are not where it is.
        service->addrInfoRefs_.erase(interfaceIndex);
        const auto entry = service->description_.addresses.find(interfaceIndex);
        if (entry != service->description_.addresses.end())
        {
            const std::vector<std::string> removed(entry->second.begin(), entry->second.end());
            entry->second.clear();
            for (const auto& address : removed)
                browser->onAddressRemovedAsync(service->description_, address, interfaceIndex);
        }
    }
    service->description_.hostTarget = host;
    service->description_.port = ntohs(portNetworkOrder);
    service->description_.txtRecord = decodeTxtRecord(txtRecord, txtLength);
    browser->onServiceResolvedAsync(service->description_, interfaceIndex);

    OperationPtr lookup;
    const Result lookupResult(browser->connection_->getAddrInfo(
        lookup, interfaceIndex, service->description_.hostTarget.c_str(), &getAddrInfoCallBack, service));
    if (!lookupResult.isSuccess())
    {
        browser->onBrowserErrorAsync(lookupResult);
        return;
    }
    // A look-up still running for this interface goes on; the new one is released here.
    service->addrInfoRefs_.emplace(interfaceIndex, std::move(lookup));
}

void getAddrInfoCallBack(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char*, const struct sockaddr* address, uint32_t,
                         void* context)
{
    auto* service = static_cast<Service*>(context);
    BonjourBrowser* browser = service->browser_;
    if (error == kErrTimeout)
    {
        service->addrInfoRefs_.erase(interfaceIndex);
        return;
    }
    const Result replyResult(error);
    if (!replyResult.isSuccess())
    {
        browser->onBrowserErrorAsync(replyResult);
        return;
    }
    if (address == nullptr)
        return;

    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else
        return;

    auto& addresses = service->description_.addresses;
    const auto entry = addresses.find(interfaceIndex);
    if (entry == addresses.end())
    {
        browser->onBrowserErrorAsync(
            Result(0, "Interface with id " + quoted(std::to_string(interfaceIndex)) + " not found"));
        return;
    }
    const std::string addressText(text);
    if ((flags & kDNSServiceFlagsAdd) == 0)
    {
        // The host no longer has the address (its record went): it is not kept for the
        // service, so that nothing connects to where the host was.
        if (entry->second.erase(addressText) != 0)
            browser->onAddressRemovedAsync(service->description_, addressText, interfaceIndex);
        return;
    }
    entry->second.insert(addressText);
    browser->onAddressAddedAsync(service->description_, addressText, interfaceIndex);
}
} // namespace dnssd
