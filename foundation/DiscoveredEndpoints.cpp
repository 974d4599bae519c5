/*
 * Looks a system up by id in the browser's current table and parses its address texts into
 * endpoints for a TCP connect, leaving out those that cannot be used.
 */
#include "foundation/DiscoveredEndpoints.h"

#include "foundation/Trace.h"

std::vector<asio::ip::tcp::endpoint> discoveredIPv4Endpoints(IQVRBonjourBrowser* browser, const DeviceID& id,
                                                             const char* caller)
{
    std::vector<asio::ip::tcp::endpoint> endpoints;
    if (browser == nullptr)
        return endpoints;
    // A fresh copy: the service may have gained or lost addresses since it was found.
    const auto table = browser->getAvailableDevices();
    const auto entry = table.find(id);
    if (entry == table.end())
        return endpoints;
    for (const auto& [addressText, port] : entry->second.endpoints)
    {
        asio::error_code ec;
        const auto address = asio::ip::make_address(addressText, ec);
        // Text that does not parse is passed over without a trace, and the remaining addresses are
        // still tried.
        if (ec)
            continue;
        if (address.is_v6())
        {
            TRACE(kPriority_Medium | kCategory_Basic, "%s - skipping IPv6 %s", caller, addressText.c_str());
            continue;
        }
        endpoints.emplace_back(address, port);
    }
    return endpoints;
}
