#pragma once

#include <cstdint>
#include <string>

#include <juce_events/juce_events.h>

#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

class BridgeSettings;
class SystemConnections;

namespace qvr
{
class Client;
}

// The bridge's side of the meter-stream handshake: a system whose connection opens learns
// who the bridge is and which meter type to measure (every system again whenever the
// settings change it); while a system's instance list is applied its meter data is refused
// and switched off, and asked for again after. Message thread only.
class BridgeHandshake : private juce::ChangeListener
{
public:
    BridgeHandshake(BridgeSettings& settings, SystemConnections& connections, qvr::QVRCommandQueue& queue,
                    const DeviceID& bridgeID);
    ~BridgeHandshake() override;

    BridgeHandshake(const BridgeHandshake&) = delete;
    BridgeHandshake& operator=(const BridgeHandshake&) = delete;

    void connected(const qvr::Client& client);
    // Around applying a system's instance list.
    void holdMeterData(const DeviceID& system);
    void resumeMeterData(const DeviceID& system);
    // A template's system has sent its list (nothing of the configuration changes).
    void startMeterData(const DeviceID& system);

    // A null target names every system.
    void sendUpdateDeviceInfo(const DeviceID& target);
    void sendUpdateMeasureMeterTypes(uint64_t meterTypes);
    void sendSendMeterData(const DeviceID& target, bool on);

    bool acceptsMeterData() const { return queue_.acceptMeterData_.load(); }
    // The meter type the settings ask for.
    uint64_t ballisticsType() const;

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    BridgeSettings& settings_;
    SystemConnections& connections_;
    qvr::QVRCommandQueue& queue_;
    DeviceID bridgeID_;
    std::string bridgeName_ = "Bridge";
};
