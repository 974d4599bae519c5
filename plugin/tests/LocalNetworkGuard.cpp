// Every plug-in test binary: outside the private test network the helper client started by
// an instance must not send its local-network datagram, which would reach the machine's
// real interface addresses.
#include "foundation/DiscoveryStart.h"
#include "testing/TestSupport.h"

namespace
{
const bool localNetworkGuard = (qvr::discoveryWakesLocalNetwork = testing_support::insideTestNetwork(), true);
} // namespace
