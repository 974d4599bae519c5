#pragma once

// Scripted hostile peers of the bridge/plug-in protocol, for tests that attack a bridge or a
// plug-in system while a real one goes on beside them:
// - an impostor: a plug-in system that speaks as another one (its DeviceID and name) from an
//   address of its own, answers the handshake with instances of the other's and streams a
//   level of its own, so a bridge that follows it shows the wrong levels;
// - a silent system: accepts every connection and never sends a byte;
// - a bridge squatter: a connection to a plug-in system that announces a bridge's DeviceID
//   (a squatter, or a bridge process that stopped while its connection stayed up) and
//   either answers what the system sends it, as a live bridge does, or stays silent.
// The systems are FakePluginSystems, the squatter a RawTcpPeer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/UUID.h"
#include "testing/FakePluginSystem.h"
#include "testing/RawTcpPeer.h"

namespace testing_support
{
class HostilePluginSystem
{
public:
    // Speaks as the system `victim` named `victimName`, listening on `address` (a loopback
    // address), with these instances (the victim's, to be taken for it) at `level` dB.
    static std::unique_ptr<HostilePluginSystem>
    impostor(const DeviceID& victim, const std::string& victimName, const std::string& address,
             std::vector<FakePluginSystem::Instance> instances, float level);
    // Accepts every connection and never answers.
    static std::unique_ptr<HostilePluginSystem> silent(const DeviceID& id,
                                                       const std::string& address = "127.0.0.1");

    FakePluginSystem& system() { return *system_; }
    const std::string& address() const { return system_->address(); }
    uint16_t port() const { return system_->port(); }
    // Connections the bridges made to it so far.
    size_t connectionsSeen() const { return system_->acceptedCount(); }
    // Handshakes it answered: bridges that took it for the system it names.
    size_t bridgesFooled() const;

private:
    explicit HostilePluginSystem(std::unique_ptr<FakePluginSystem> system) : system_(std::move(system)) {}

    std::unique_ptr<FakePluginSystem> system_;
    bool answers_ = false;
};

// A connection to a plug-in system that announces a bridge's DeviceID it has no right to, or
// the connection of a bridge process that stopped. With answering on it answers every
// latency probe as a live bridge does; off, it sends nothing after its announcement.
class BridgeSquatter
{
public:
    BridgeSquatter(const DeviceID& bridge, bool answering) : bridge_(bridge), answering_(answering) {}

    // Connects and announces; false when the connection could not be made.
    bool squat(uint16_t port, const std::string& address = "127.0.0.1");
    void setAnswering(bool answering) { answering_ = answering; }
    // The system closed the connection (it took the id back).
    bool closedBySystem() const { return peer_.closedByServer(); }
    size_t probesAnswered() const { return probesAnswered_.load(); }
    void leave() { peer_.close(); }

private:
    DeviceID bridge_;
    std::atomic<bool> answering_;
    std::atomic<size_t> probesAnswered_{0};
    RawTcpPeer peer_;
};
} // namespace testing_support
