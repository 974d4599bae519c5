// The plug-in test binaries drive instances without a network and read the instances'
// frame queues themselves, so the meter-data server only marks itself started there; the
// server's own network tests switch it on for their instances.
#include "plugin/MeterDataServer.h"

namespace
{
const bool networkOff = []
{
    MeterDataServer::setNetworkEnabled(false);
    return true;
}();
} // namespace
