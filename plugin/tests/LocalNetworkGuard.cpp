// Every plug-in test binary: outside the private test network the helper client started by
// an instance must not send its local-network datagram, which would reach the machine's
// real interface addresses.
#include "plugin/HelperClient.h"
#include "testing/TestSupport.h"

namespace
{
const bool localNetworkGuard =
    (HelperClient::sendsLocalNetworkDatagram = testing_support::insideTestNetwork(), true);
} // namespace
