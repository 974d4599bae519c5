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
};

// Publishes one DNS-SD service for its owner. All calls come from the owner's thread; the
// registration reply runs on that thread inside registerService. Interface index 0 is
// every interface, 0xFFFFFFFF the local machine only.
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

    bool isRegistered() const { return serviceRef_ != nullptr; }

    static constexpr int kReplyWaitMs = 10000;
    // Names tried after a refused one: "name (2)" up to this number.
    static constexpr int kMaxRenames = 9;

private:
    friend void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*,
                                        const char*, const char*, void*);

    DNSServiceRef serviceRef_ = nullptr;
};

void registerServiceCallBack(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char* type, const char* domain, void* context);
} // namespace dnssd
