#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <dns_sd.h>

#include "foundation/dnssd/Result.h"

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
    // A registration that the daemon answered with an error; the registration is withdrawn.
    virtual void onAdvertiserErrorAsync(const Result&) {}
    // The daemon registered the service under this name (the asked one, or one it chose
    // after a conflict).
    virtual void onAdvertiserRegisteredAsync(const std::string& /*name*/) {}
    // The name was taken; the service is asked for again under the next name.
    virtual void onAdvertiserNameConflictAsync(const std::string& /*taken*/, const std::string& /*next*/) {}
};

// Publishes one DNS-SD service for its owner. All calls come from the owner's thread; the
// registration replies run on that thread inside registerService and processReplies.
// Interface index 0 is every interface, 0xFFFFFFFF the local machine only.
//
// The daemon answers a registration more than once (its outcome after probing, a rename or
// an error later on), and Avahi's library acts on a name conflict only while its replies
// are read: an owner that keeps its registration calls processReplies now and then.
class BonjourAdvertiser : public IAdvertiser
{
public:
    BonjourAdvertiser() = default;
    ~BonjourAdvertiser() override;

    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Registers and waits for the daemon's first reply (at most kReplyWaitMs; then the
    // result is the time-out code and the registration stays requested).
    Result registerService(const std::string& type, const char* name, const char* domain,
                           uint32_t interfaceIndex, uint16_t port,
                           const std::map<std::string, std::string>& txtRecord) override;
    Result updateTxtRecord(const std::map<std::string, std::string>& txtRecord) override;
    void unregisterService() override;
    // Reads the replies that have arrived, without waiting; a name conflict one of them
    // reports is answered by registering again under the next name.
    void processReplies();

    bool isRegistered() const { return serviceRef_ != nullptr; }
    // The name the daemon last reported as registered; empty until then.
    const std::string& getRegisteredName() const { return registeredName_; }
    // "name (n)": the name tried after n - 1 refusals, the way the daemons rename.
    static std::string numberedName(const std::string& name, int n);

    static constexpr int kReplyWaitMs = 10000;
    // Names tried after a refused one: "name (2)" up to this number. Every plug-in system
    // registers the same name, so a studio network with ten of them needs "name (10)".
    static constexpr int kMaxRenames = 64;
    static constexpr int kMaxRepliesPerCall = 8;

private:
    friend void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*,
                                        const char*, const char*, void*);

    Result request();
    void reply(DNSServiceErrorType error, const char* name);

    DNSServiceRef serviceRef_ = nullptr;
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
