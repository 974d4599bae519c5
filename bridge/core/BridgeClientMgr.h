#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeHandshake.h"
#include "bridge/core/BridgeIdentity.h"
#include "bridge/core/ReceivedCommandApplier.h"
#include "bridge/core/ReconnectPolicy.h"
#include "bridge/core/SystemConnections.h"
#include "bridge/core/SystemDiscovery.h"
#include "bridge/core/SystemEndpointsFile.h"
#include "bridge/core/SystemReconciler.h"
#include "bridge/core/TemplateNameMatcher.h"
#include "foundation/DiscoveryStart.h"
#include "foundation/NetworkRunner.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

class BridgeSettings;
class Configuration;
class Device;
class Plugin;

// The bridge's connection manager: it finds the plug-in systems (SystemDiscovery), holds one
// TCP client per system it talks to (SystemConnections, all run by one NetworkRunner's thread,
// "ClientMgrNet"), retries them (ReconnectPolicy, SystemReconciler), does the bridge's side of the
// meter-stream handshake (BridgeHandshake) and applies what the systems send to the open
// configuration (ReceivedCommandApplier, through TemplateNameMatcher). It owns those parts and
// wires them to the configuration's tree and to the message thread.
//
// Threads: everything here runs on the message thread. The network thread only fills the
// command queue and the connections' event list, and asks for the runner's tick, which posts
// one drain (a message, never a wait; one pending at most) at once after a quiet spell, else
// kBatchGap after the last one, so many systems cost a few wake-ups of both threads per meter
// cycle, not one per message. The message thread drains what was queued when the drain began,
// on that message and on a 20 ms timer, which also once a second reconciles the configuration
// with the advertised systems. Every tick also lets the levels that stopped coming fall to the
// floor (StaleLevels) and gives up connections that fell silent, and those to an address its
// system is no longer advertised at (SystemConnections), which are made again at once.
class BridgeClientMgr : public juce::ChangeBroadcaster,
                        private juce::Timer,
                        private juce::AsyncUpdater,
                        private juce::ValueTree::Listener
{
public:
    using BrowserFactory = SystemDiscovery::BrowserFactory;
    using ConnectionTimes = ReconnectPolicy::Times;

    // Reads (and repairs) the address and identity settings; starts nothing. The browser
    // factory makes the discovery table at every start (a real DNS-SD browser by default).
    explicit BridgeClientMgr(BridgeSettings& settings, BrowserFactory browserFactory = {});
    ~BridgeClientMgr() override;

    BridgeClientMgr(const BridgeClientMgr&) = delete;
    BridgeClientMgr& operator=(const BridgeClientMgr&) = delete;

    void start();
    void stop();

    // Attaches a configuration (connecting its advertised systems) or, with null, detaches.
    void setConfiguration(Configuration* configuration);
    bool addClient(const DeviceID& id);
    void removeClient(const DeviceID& id);
    std::vector<DeviceID> getConnectedDevices() const;
    void setIPAddress(const juce::IPAddress& address);
    // Tests shorten the time limits; before the clients they should apply to.
    void setConnectionTimes(const ConnectionTimes& times);
    IQVRBonjourBrowser* getBrowser() const { return discovery_.browser(); }
    // The rounds of questions on the network for missed systems since the start.
    uint64_t questionRounds() const { return discovery_.questionRounds(); }
    void sendSystemLatencyCheck();

    // Applies one received command (the caller keeps it). Each drained command passes here
    // (test bridges and a latency benchmark look at the model right after each).
    virtual void handleCommand(Command* command);

    void sendUpdateDeviceInfo(const DeviceID& target);
    void sendUpdateMeasureMeterTypes(uint64_t meterTypes);
    void sendSendMeterData(const DeviceID& target, bool on);
    // Asks the connected system `target` (ids as that system knows them) to clear the clip
    // state of one of its instances; no other system hears of it.
    void sendClearMeterClipIndicator(const DeviceID& target, const PluginID& pluginId);

    // Name matching of a template configuration; a basic one passes ids through.
    DeviceID getDeviceIDForSendCommand(DeviceID deviceId) const;
    PluginID getPluginIDForSendCommand(DeviceID deviceId, PluginID pluginId) const;
    Device* getDeviceForReceivedCommand(DeviceID deviceId) const;
    Plugin* getPluginForReceivedCommand(DeviceID deviceId, PluginID pluginId) const;

    const DeviceID& getDeviceID() const { return identity_.deviceID; }
    const juce::IPAddress& getLocalAddress() const { return identity_.localAddress; }
    // The DNS-SD interface index the local address gives: 0 any, -1 local only.
    static int interfaceIndexFor(const juce::IPAddress& address)
    {
        return SystemDiscovery::interfaceIndexFor(address);
    }
    bool acceptsMeterData() const { return handshake_.acceptsMeterData(); }
    // The queue the clients fill (tests hand commands in through it).
    qvr::QVRCommandQueue& getCommandQueue() { return commandQueue_; }
    // The timer's work: handles what the network thread reported, drains the queue and runs
    // the once-a-second pass when due (tests call it to pump the manager).
    void tick();
    // Hands the commands queued when it begins to handleCommand; later ones wait for the next
    // drain, so a flood cannot hold the message thread.
    void drainQueue();
    // Whether start() sends the local-network wake-up datagrams (benchmarks run outside a
    // test network switch it off); the process's one flag.
    static inline std::atomic<bool>& sendsLocalNetworkDatagram = qvr::discoveryWakesLocalNetwork;
    // The least gap between two drains the network thread posts.
    static constexpr std::chrono::nanoseconds kBatchGap{6000000};
    // A drain that has handled commands for this long leaves the rest to a later turn of the
    // event loop (EventLoopTurns): many systems' instance lists arriving together are applied
    // one or two at a time, with the window answering in between.
    static constexpr double kDrainSliceMs = 30.0;
    static constexpr int64_t kDrainPauseLimitNs = 20000000;
    // Commands refused because they named another system than their sender.
    uint64_t refusedCommandCount() const { return applier_.refusedCommandCount(); }

    static constexpr double kRequestBurst = ReceivedCommandApplier::kRequestBurst;
    static constexpr double kRequestsPerSecond = ReceivedCommandApplier::kRequestsPerSecond;
    static constexpr double kCommandBurst = ReceivedCommandApplier::kCommandBurst;
    static constexpr double kCommandsPerSecond = ReceivedCommandApplier::kCommandsPerSecond;
    uint64_t overBudgetCount() const { return applier_.overBudgetCount(); }
    static constexpr unsigned kMaxGradientsPerSystem = ReceivedCommandApplier::kMaxGradientsPerSystem;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    // Tells the system of a plug-in whose zoom or collapse the engineer changed.
    void sendPluginState(const juce::ValueTree& node, const juce::Identifier& property);
    asio::ip::tcp::endpoint localEndpoint() const;
    void askForMissingSystems(int64_t nowNs);
    void drainRestOnNextTurn();

    BridgeSettings& settings_;
    BridgeIdentity identity_;
    Configuration* configuration_ = nullptr;
    juce::ValueTree configurationTree_;
    int64_t lastCheckTime_ = 0;
    qvr::QVRCommandQueue commandQueue_;
    SystemDiscovery discovery_;
    SystemEndpointsFile endpointsFile_{settings_};
    ReconnectPolicy reconnect_;
    qvr::NetworkRunner network_{"ClientMgrNet", "BridgeClientMgr::start"};
    SystemConnections connections_;
    BridgeHandshake handshake_;
    TemplateNameMatcher matcher_;
    ReceivedCommandApplier applier_;
    SystemReconciler reconciler_;
    int64_t drainPausedUntilNs_ = 0;
    // Expires with the manager: a drain posted for a later turn then does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
