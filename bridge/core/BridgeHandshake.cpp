/*
 * Turns connection, instance-list and settings events into commands for the plug-in systems.
 * Holding and resuming work on two levels: a flag in the shared command queue, and a SendMeterData
 * command telling the one system to stop or start. Device info can go to one system or all, while
 * the meter type has no target and goes to every connection.
 */
#include "bridge/core/BridgeHandshake.h"

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/SystemConnections.h"
#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;
} // namespace

BridgeHandshake::BridgeHandshake(BridgeSettings& settings, SystemConnections& connections,
                                 qvr::QVRCommandQueue& queue, const DeviceID& bridgeID)
    : settings_(settings), connections_(connections), queue_(queue), bridgeID_(bridgeID)
{
    settings_.getChangeBroadcaster().addChangeListener(this);
}

BridgeHandshake::~BridgeHandshake()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
}

// The second send reaches the systems already connected too, so they get the current meter type
// again.
void BridgeHandshake::connected(const qvr::Client& client)
{
    sendUpdateDeviceInfo(client.deviceID);
    sendUpdateMeasureMeterTypes(ballisticsType());
}

void BridgeHandshake::holdMeterData(const DeviceID& system)
{
    // Cleared before the command goes out, so data still under way is already refused. The flag is
    // one for the whole queue, not one per system.
    queue_.acceptMeterData_.store(false);
    sendSendMeterData(system, false);
}

void BridgeHandshake::resumeMeterData(const DeviceID& system)
{
    // Set before the system is asked to send, or its first data could still be refused.
    queue_.acceptMeterData_.store(true);
    sendUpdateMeasureMeterTypes(ballisticsType());
    sendSendMeterData(system, true);
}

void BridgeHandshake::startMeterData(const DeviceID& system)
{
    queue_.acceptMeterData_.store(true);
    sendSendMeterData(system, true);
}

void BridgeHandshake::sendUpdateDeviceInfo(const DeviceID& target)
{
    connections_.forEach(
        [&](qvr::Client& client)
        {
            if (!target.isNull() && client.deviceID != target)
                return;
            // Each client gets a command of its own, which is not deleted here after send().
            auto* info = new UpdateDeviceInfo();
            info->deviceID_ = bridgeID_;
            info->name_ = bridgeName_.substr(0, 64);
            info->deviceType_ = 1;
            client.send(info);
        });
}

void BridgeHandshake::sendUpdateMeasureMeterTypes(uint64_t meterTypes)
{
    TRACE(kLatency, "BridgeClientMgr::sendUpdateMeasureMeterTypes");
    connections_.forEach(
        [&](qvr::Client& client)
        {
            auto* types = new UpdateMeasureMeterTypes();
            types->headerDeviceID_ = bridgeID_;
            types->deviceID_ = bridgeID_;
            types->meterTypes_ = meterTypes;
            client.send(types);
        });
}

void BridgeHandshake::sendSendMeterData(const DeviceID& target, bool on)
{
    connections_.sendTo(target,
                        [&]
                        {
                            auto* send = new SendMeterData();
                            // The header carries the target's ID here, whereas
                            // UpdateMeasureMeterTypes carries the bridge's.
                            send->headerDeviceID_ = target;
                            send->deviceID_ = bridgeID_;
                            send->sendMeterData_ = on ? 1 : 0;
                            return send;
                        });
}

uint64_t BridgeHandshake::ballisticsType() const
{
    const int type = settings_.getIntValue("BallisticsType", 2);
    // A negative setting is sign-extended: -1 becomes 0xFFFFFFFFFFFFFFFF.
    return static_cast<uint64_t>(static_cast<int64_t>(type));
}

// The old type is not compared, so any broadcast from the settings sends the type again, even
// unchanged.
void BridgeHandshake::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &settings_.getChangeBroadcaster())
        sendUpdateMeasureMeterTypes(ballisticsType());
}
