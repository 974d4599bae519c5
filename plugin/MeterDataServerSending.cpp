// The meter-data cycle: one time-aligned UpdateMeterData of all instances per pass.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"
#include "metering/MeterDataFrame.h"
#include "plugin/MeterDataServer.h"

namespace
{
int64_t steadyNowNs()
{
    return qvr::steadyNanoseconds();
}
} // namespace

void MeterDataServer::sendMeterData()
{
    qvr::SharedWireMessage message;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        const int64_t waitNs = static_cast<int64_t>(meterDataWaitTimeout_) * 1000000;
        if (!cycle_.runWaitingForLate(plugins_, steadyNowNs(), waitNs, deviceID_))
            return;
        // Serialised once for every connection: what waits in a send ring is these bytes.
        message = qvr::WireMessage::perishable(cycle_.message(), kMeterMessageLifetime);
    }
    sendMeterDataMessage(message, true);
}

void MeterDataServer::sendMeterData_1dot2()
{
    qvr::SharedWireMessage message;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        if (!cycle_.runAlignedBySamples(plugins_, deviceID_))
            return;
        message = qvr::WireMessage::perishable(cycle_.message(), kMeterMessageLifetime);
    }
    sendMeterDataMessage(message, false);
}

void MeterDataServer::sendMeterDataMessage(const qvr::SharedWireMessage& message, bool onlyToWantingPeers)
{
    if (message == nullptr)
        return;
    // The message thread may be sending; this cycle's values are dropped rather than
    // waited for, the next cycle brings fresh ones.
    std::unique_lock<std::mutex> lock(sendLock_, std::try_to_lock);
    if (!lock.owns_lock() || server_ == nullptr)
        return;
    auto connections = server_->getConnectedClients();
    if (onlyToWantingPeers)
        connections.erase(
            std::remove_if(connections.begin(), connections.end(),
                           [this](const auto& connection)
                           { return !connections_.wantsMeterData(connection->getPeerDeviceID()); }),
            connections.end());
    server_->sendToEach(std::move(connections), message);
}
