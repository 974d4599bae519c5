#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/dnssd/DnsSdApi.h"
#include "foundation/dnssd/Result.h"
#include "helper/RegistrationChannel.h"

namespace dnssd
{
class IAdvertiser
{
public:
    virtual ~IAdvertiser() = default;
    virtual Result registerService(const std::string& type, const char* name, const char* domain,
                                   uint32_t interfaceIndex, uint16_t port,
                                   const std::map<std::string, std::string>& txtRecord) = 0;
    virtual Result updateTxtRecord(const std::map<std::string, std::string>& txtRecord) = 0;
    virtual void unregisterService() = 0;
    // A registration that the daemon answered with an error (the registration is withdrawn),
    // or a daemon that cannot be reached (the registration stays asked for).
    virtual void onAdvertiserErrorAsync(const Result&) {}
    // The daemon registered the service under this name (the asked one, or one it chose
    // after a conflict).
    virtual void onAdvertiserRegisteredAsync(const std::string& /*name*/) {}
    // The name was taken; the service is asked for again under the next name.
    virtual void onAdvertiserNameConflictAsync(const std::string& /*taken*/, const std::string& /*next*/) {}
};

// Publishes one DNS-SD service for its owner. All calls come from the owner's thread and
// none of them waits for the daemon (on Linux, for the bus either): a host's thread must
// not stall while the bus is busy. The daemon's answers run the callbacks on the owner's
// thread inside processReplies. Interface index 0 is every interface, 0xFFFFFFFF the local
// machine only.
//
// The daemon answers a registration more than once (its outcome after probing, a rename or
// an error later on), and a conflict found while probing is answered by asking again under
// the next name only while the replies are read: an owner that keeps its registration calls
// processReplies now and then. A name that a registration on this machine holds is renamed
// without that. While the daemon cannot be reached the registration stays asked for and is
// published again once it can (reported through onAdvertiserErrorAsync meanwhile).
class BonjourAdvertiser : public IAdvertiser
{
public:
    BonjourAdvertiser() = default;
    ~BonjourAdvertiser() override;

    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Asks for the registration and returns at once; the result tells whether the request
    // could be made. What the daemon answers reaches the callbacks through processReplies.
    Result registerService(const std::string& type, const char* name, const char* domain,
                           uint32_t interfaceIndex, uint16_t port,
                           const std::map<std::string, std::string>& txtRecord) override;
    Result updateTxtRecord(const std::map<std::string, std::string>& txtRecord) override;
    void unregisterService() override;
    // Reads the replies that have arrived, without waiting; a name conflict one of them
    // reports is answered by registering again under the next name.
    void processReplies();

    // A registration is asked for (and no reply withdrew it).
    bool isRegistered() const { return registered_; }
    // The name the daemon last reported as registered; empty until then.
    const std::string& getRegisteredName() const { return registeredName_; }
    // "name (n)": the name tried after n - 1 refusals, the way the daemons rename.
    static std::string numberedName(const std::string& name, int n) { return numberedServiceName(name, n); }

    static constexpr int kMaxRenames = kMaxServiceRenames;
    static constexpr int kMaxRepliesPerCall = 8;

private:
    friend void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*,
                                        const char*, const char*, void*);

    Result request();
    void reply(DNSServiceErrorType error, const char* name);

    // Opened by a registration, closed when it is withdrawn.
    std::unique_ptr<RegistrationChannel> channel_;
    bool registered_ = false;
    // The current request, kept to ask again after a conflict.
    std::string type_;
    bool hasName_ = false;
    std::string name_;
    bool hasDomain_ = false;
    std::string domain_;
    uint32_t interfaceIndex_ = 0;
    uint16_t port_ = 0;
    std::map<std::string, std::string> txtRecord_;
    // Renames asked for so far; 1 while the asked name is in use.
    int nameNumber_ = 1;
    bool renamePending_ = false;
    std::string registeredName_;
};

void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char* type, const char* domain, void* context);
} // namespace dnssd
