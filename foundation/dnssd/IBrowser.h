#pragma once

#include <string>

#include "foundation/dnssd/Result.h"
#include "foundation/dnssd/ServiceDescription.h"

namespace dnssd
{
// What a DNS-SD browser reports. Every callback runs on the browser's own thread with the
// browser's lock held; the description is the browser's record, valid only during the call.
class IBrowser
{
public:
    virtual ~IBrowser() = default;
    virtual Result browseFor(const std::string& type, unsigned int interfaceIndex) = 0;
    virtual void onServiceDiscoveredAsync(const ServiceDescription&) {}
    virtual void onServiceRemovedAsync(const ServiceDescription&) {}
    virtual void onServiceResolvedAsync(const ServiceDescription&, unsigned int /*interfaceIndex*/) {}
    virtual void onAddressAddedAsync(const ServiceDescription&, const std::string& /*address*/,
                                     unsigned int /*interfaceIndex*/)
    {
    }
    virtual void onAddressRemovedAsync(const ServiceDescription&, const std::string& /*address*/,
                                       unsigned int /*interfaceIndex*/)
    {
    }
    virtual void onBrowserErrorAsync(const Result&) {}
};
} // namespace dnssd
