/*
 * Sends the optional local-network wake-up, then starts the browse, and reports both outcomes in
 * one DiscoveryStart.
 */
#include "foundation/DiscoveryStart.h"

#include "foundation/LocalNetworkDatagram.h"
#include "foundation/Trace.h"

namespace qvr
{
DiscoveryStart startDiscovery(IQVRBonjourBrowser* browser, const std::string& type,
                              unsigned int interfaceIndex, const char* owner)
{
    constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
    DiscoveryStart started;
    if (discoveryWakesLocalNetwork.load())
    {
        started.datagramsSent = sendLocalNetworkDatagram();
        TRACE(kBasic, "%s - local network datagrams sent %d", owner, *started.datagramsSent);
    }
    // The null test comes first, so browse is never called without a browser. The datagram count
    // has no influence here.
    started.browsing = browser != nullptr && browser->browse(type, interfaceIndex);
    if (!started.browsing)
        TRACE(kBasic, "%s - error browsing", owner);
    return started;
}
} // namespace qvr
