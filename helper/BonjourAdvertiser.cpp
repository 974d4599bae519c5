#include "helper/BonjourAdvertiser.h"

#include "helper/BonjourTxtRecord.h"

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

Result BonjourAdvertiser::request()
{
    if (!channel_)
        channel_ = RegistrationChannel::open();
    if (!channel_)
        return Result(kDNSServiceErr_Unknown);
    RegistrationRequest request;
    request.type = type_;
    request.hasName = hasName_;
    request.name = name_;
    request.nameNumber = nameNumber_;
    request.domain = domain_;
    request.interfaceIndex = interfaceIndex_;
    request.port = port_;
    request.txt = BonjourTxtRecord(txtRecord_).bytes();
    const Result requested(channel_->request(request));
    // A refused request leaves an earlier registration as it was.
    if (requested.isSuccess())
        registered_ = true;
    return requested;
}

void BonjourAdvertiser::processReplies()
{
    // Bounded: a daemon that keeps talking must not hold the owner's thread. One event at a
    // time, as a reply may withdraw or renew the registration and so drop the rest.
    for (int i = 0; i < kMaxRepliesPerCall && channel_ && registered_; ++i)
    {
        const auto events = channel_->takeEvents(1);
        if (events.empty())
            break;
        const RegistrationEvent& event = events.front();
        switch (event.kind)
        {
        case RegistrationEvent::Kind::reply:
            registerServiceCallBack(nullptr, 0, event.error, event.name.c_str(), type_.c_str(),
                                    domain_.c_str(), this);
            break;
        case RegistrationEvent::Kind::renamed:
            nameNumber_ = event.nextNumber;
            onAdvertiserNameConflictAsync(event.name, event.next);
            break;
        case RegistrationEvent::Kind::daemonLost:
            // The channel publishes the service again once the daemon answers.
            onAdvertiserErrorAsync(Result(event.error));
            break;
        }
    }
    if (!renamePending_)
        return;
    renamePending_ = false;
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
    if (!registered_ || !channel_)
        return Result(kDNSServiceErr_BadReference);
    const Result result(channel_->updateTxt(BonjourTxtRecord(txtRecord).bytes()));
    // A registration asked for again after a conflict carries the record as it is now.
    if (result.isSuccess())
        txtRecord_ = txtRecord;
    return result;
}

void BonjourAdvertiser::unregisterService()
{
    renamePending_ = false;
    registered_ = false;
    // The channel goes with the registration: no thread of a plug-in outlives its last
    // instance (a host may unload the plug-in then).
    channel_.reset();
}

void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char*, const char*, void* context)
{
    static_cast<BonjourAdvertiser*>(context)->reply(error, name);
}
} // namespace dnssd
