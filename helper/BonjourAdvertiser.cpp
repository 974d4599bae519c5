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
    type_ = type;
    hasName_ = name != nullptr;
    name_ = hasName_ ? name : "";
    hasDomain_ = domain != nullptr;
    domain_ = hasDomain_ ? domain : "";
    interfaceIndex_ = interfaceIndex;
    port_ = port;
    txtRecord_ = txtRecord;
    nameNumber_ = 1;
    renamePending_ = false;
    registeredName_.clear();
    return request();
}

std::string BonjourAdvertiser::numberedName(const std::string& name, int n)
{
    return n <= 1 ? name : name + " (" + std::to_string(n) + ")";
}

Result BonjourAdvertiser::request()
{
    const BonjourTxtRecord record(txtRecord_);
    DNSServiceRef ref = nullptr;
    const auto ask = [&]
    {
        const auto name = numberedName(name_, nameNumber_);
        return DNSServiceRegister(&ref, 0, toDaemonInterfaceIndex(interfaceIndex_),
                                  hasName_ ? name.c_str() : nullptr, type_.c_str(),
                                  hasDomain_ ? domain_.c_str() : nullptr, nullptr, htons(port_),
                                  record.getLength(), record.getBytes(), &registerServiceCallBack, this);
    };
    DNSServiceErrorType error = ask();
    if (error == kDNSServiceErr_NameConflict && hasName_)
    {
        // Avahi refuses at once a name that a registration on this machine holds, where
        // other daemons rename the new service. Our own earlier registration gives way first;
        // then the name is changed the way those daemons do.
        if (serviceRef_ != nullptr)
        {
            unregisterService();
            error = ask();
        }
        while (error == kDNSServiceErr_NameConflict && nameNumber_ < kMaxRenames)
        {
            const auto taken = numberedName(name_, nameNumber_);
            ++nameNumber_;
            onAdvertiserNameConflictAsync(taken, numberedName(name_, nameNumber_));
            error = ask();
        }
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

void BonjourAdvertiser::processReplies()
{
    // Bounded: a daemon that keeps talking must not hold the owner's thread.
    for (int i = 0; i < kMaxRepliesPerCall && serviceRef_ != nullptr; ++i)
    {
        pollfd fd{DNSServiceRefSockFD(serviceRef_), POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || fd.revents == 0)
            break;
        const Result result(DNSServiceProcessResult(serviceRef_));
        if (!result.isSuccess())
        {
            // The connection to the daemon is gone: so is the registration.
            onAdvertiserErrorAsync(result);
            unregisterService();
        }
    }
    if (!renamePending_)
        return;
    renamePending_ = false;
    unregisterService();
    const auto result = request();
    if (!result.isSuccess())
        onAdvertiserErrorAsync(result);
}

void BonjourAdvertiser::reply(DNSServiceErrorType error, const char* name)
{
    if (error == kDNSServiceErr_NoError)
    {
        registeredName_ = name != nullptr ? name : "";
        onAdvertiserRegisteredAsync(registeredName_);
        return;
    }
    // A conflict the daemon did not resolve by itself: ask again under the next name, once
    // this reply has been read (processReplies).
    if (error == kDNSServiceErr_NameConflict && hasName_ && nameNumber_ < kMaxRenames)
    {
        const auto taken = numberedName(name_, nameNumber_);
        ++nameNumber_;
        onAdvertiserNameConflictAsync(taken, numberedName(name_, nameNumber_));
        renamePending_ = true;
        return;
    }
    onAdvertiserErrorAsync(Result(error));
    unregisterService();
}

Result BonjourAdvertiser::updateTxtRecord(const std::map<std::string, std::string>& txtRecord)
{
    // Some platform libraries abort on a null reference: answer for them.
    if (serviceRef_ == nullptr)
        return Result(kDNSServiceErr_BadReference);
    const BonjourTxtRecord record(txtRecord);
    const Result result(
        DNSServiceUpdateRecord(serviceRef_, nullptr, 0, record.getLength(), record.getBytes(), 0));
    // A registration asked for again after a conflict carries the record as it is now.
    if (result.isSuccess())
        txtRecord_ = txtRecord;
    return result;
}

void BonjourAdvertiser::unregisterService()
{
    renamePending_ = false;
    if (serviceRef_ != nullptr)
        DNSServiceRefDeallocate(serviceRef_);
    serviceRef_ = nullptr;
}

void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char*, const char*, void* context)
{
    static_cast<BonjourAdvertiser*>(context)->reply(error, name);
}
} // namespace dnssd
