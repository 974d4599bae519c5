#include "helper/BonjourAdvertiser.h"

#include "foundation/dnssd/DaemonConnection.h"
#include "helper/BonjourTxtRecord.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <string>

namespace dnssd
{
BonjourAdvertiser::~BonjourAdvertiser()
{
    unregisterService();
}

Result BonjourAdvertiser::registerService(const std::string& type, const char* name, const char* domain,
                                          uint32_t interfaceIndex, uint16_t port,
                                          const std::map<std::string, std::string>& txtRecord)
{
    const BonjourTxtRecord record(txtRecord);
    DNSServiceRef ref = nullptr;
    const auto request = [&](const char* serviceName)
    {
        return DNSServiceRegister(&ref, 0, toDaemonInterfaceIndex(interfaceIndex), serviceName, type.c_str(),
                                  domain, nullptr, htons(port), record.getLength(), record.getBytes(),
                                  &registerServiceCallBack, this);
    };
    DNSServiceErrorType error = request(name);
    if (error == kDNSServiceErr_NameConflict && name != nullptr)
    {
        // Avahi refuses at once a name that a registration on this machine holds, where
        // other daemons rename the new service. Our own earlier registration gives way first;
        // then the name is changed the way those daemons do.
        if (serviceRef_ != nullptr)
        {
            unregisterService();
            error = request(name);
        }
        for (int n = 2; error == kDNSServiceErr_NameConflict && n <= kMaxRenames; ++n)
            error = request((std::string(name) + " (" + std::to_string(n) + ")").c_str());
    }
    const Result requested(error);
    if (!requested.isSuccess() || ref == nullptr)
        return requested;

    // The earlier registration goes only once the new request was accepted.
    unregisterService();
    serviceRef_ = ref;

    // A daemon that never answers must not hold the owner's thread for ever.
    pollfd fd{DNSServiceRefSockFD(serviceRef_), POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&fd, 1, kReplyWaitMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return Result(kErrTimeout);
    return Result(DNSServiceProcessResult(serviceRef_));
}

Result BonjourAdvertiser::updateTxtRecord(const std::map<std::string, std::string>& txtRecord)
{
    // Some platform libraries abort on a null reference: answer for them.
    if (serviceRef_ == nullptr)
        return Result(kDNSServiceErr_BadReference);
    const BonjourTxtRecord record(txtRecord);
    return Result(DNSServiceUpdateRecord(serviceRef_, nullptr, 0, record.getLength(), record.getBytes(), 0));
}

void BonjourAdvertiser::unregisterService()
{
    if (serviceRef_ != nullptr)
        DNSServiceRefDeallocate(serviceRef_);
    serviceRef_ = nullptr;
}

void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                             const char*, const char*, void* context)
{
    auto* advertiser = static_cast<BonjourAdvertiser*>(context);
    const Result result(error);
    if (result.isSuccess())
        return;
    advertiser->onAdvertiserErrorAsync(result);
    advertiser->unregisterService();
}
} // namespace dnssd
