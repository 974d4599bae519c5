// The plug-in test binaries drive instances without a network and read the instances'
// frame queues themselves, so the meter-data server only marks itself started there, and the
// helper client browses for no helper (another test's would answer); the network tests of
// each switch it on for their instances.
#include "plugin/HelperClient.h"
#include "plugin/MeterDataServer.h"

namespace
{
const bool networkOff = []
{
    MeterDataServer::setNetworkEnabled(false);
    HelperClient::setNetworkEnabled(false);
    return true;
}();
} // namespace
