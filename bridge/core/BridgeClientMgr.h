#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "bridge/core/SenderBudget.h"
#include "foundation/Client.h"
#include "foundation/CommandHandler.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

class BridgeSettings;
class Configuration;
class Device;
class Plugin;

// The keys of the application settings the client manager reads.
namespace BridgeClientSettingKeys
{
inline constexpr const char sIPAddress[] = "IPAddress";
inline constexpr const char sDeviceID[] = "DeviceID";
inline constexpr const char sFollowPluginColors[] = "FollowPluginColors";
inline constexpr const char sFollowPluginOrder[] = "FollowPluginOrder";
} // namespace BridgeClientSettingKeys

// The bridge's one connection manager: it browses DNS-SD for plug-in systems, holds one TCP
// client per system it talks to (all run by one network thread), and applies what the
// systems send to the open configuration. Received commands cross from the network thread
// through a bounded queue. The network thread takes everything that is ready, then wakes the
// message thread when it queued anything (a posted message, never a wait; one is pending at
// most) and lets kBatchGapNs pass before it looks again, so many systems cost a few wake-ups
// per meter cycle, not one per message; the message thread drains what is queued. A 20 ms
// timer drains too and, once a second, reconciles the configuration with the advertised systems.
//
// Every command is checked against the connection it arrived on: a system may speak only
// for itself, so ids in a command that name another system are refused and traced.
//
// A connection counts once its system has sent its instance list (the end of the handshake).
// One that has not by ConnectionTimes::handshake is closed and retried; a system whose
// connections keep failing so is retried after a growing, bounded wait. A system that has
// answered at one address is looked for at that address only, for addressLoyalty after it
// was last connected there: its DeviceID advertised from elsewhere meanwhile is traced, not
// followed.
//
// Threads: everything runs on the message thread except notifiy_connected and
// notifiy_disconnected (network thread). clientsMutex_ guards the client and retry lists
// and is never held while calling something that takes it again.
class BridgeClientMgr : public CommandHandler,
                        public juce::ChangeBroadcaster,
                        public juce::ChangeListener,
                        public juce::Timer,
                        private juce::AsyncUpdater,
                        public qvr::Client::ErrorHandler,
                        public juce::ValueTree::Listener
{
public:
    using BrowserFactory = std::function<std::unique_ptr<IQVRBonjourBrowser>()>;

    struct ConnectionTimes
    {
        // A connection whose system has not sent its instance list by then is closed.
        std::chrono::milliseconds handshake{10000};
        // After n failed connections in a row a system waits retryBase * 2^(n-1), at most retryCap.
        std::chrono::milliseconds retryBase{1000};
        std::chrono::milliseconds retryCap{16000};
        // How long a system is looked for only at the address it last answered at.
        std::chrono::milliseconds addressLoyalty{30000};
    };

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
    // Tests shorten the time limits; message thread, before the clients they should apply to.
    void setConnectionTimes(const ConnectionTimes& times);
    IQVRBonjourBrowser* getBrowser() const { return browser_.get(); }
    void sendSystemLatencyCheck();

    void handleCommand(Command* command) override;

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

    const DeviceID& getDeviceID() const { return deviceID_; }
    const juce::IPAddress& getLocalAddress() const { return localAddress_; }
    // The DNS-SD interface index the local address gives: 0 any, -1 local only.
    static int interfaceIndexFor(const juce::IPAddress& address);
    bool acceptsMeterData() const { return commandQueue_.acceptMeterData_.load(); }
    // The queue the clients fill (tests hand commands in through it).
    qvr::QVRCommandQueue& getCommandQueue() { return commandQueue_; }
    // Drains the queue and runs the once-a-second pass when due (the timer's work).
    void timerCallback() override;
    // Hands the commands queued when it begins to handleCommand (message thread); later ones
    // wait for the next drain, so a flood cannot hold the message thread.
    void drainQueue();
    // Whether start() sends the local-network wake-up datagrams (benchmarks run outside a
    // test network switch it off).
    static inline std::atomic<bool> sendsLocalNetworkDatagram{true};
    // Commands refused because they named another system than their sender.
    uint64_t refusedCommandCount() const { return refusedCommands_; }

    // Each system's share of the message thread: zoom and collapse requests (each answered
    // with the state of every plug-in to every system) and its other commands apart from
    // meter data (whose messages its client's pool bounds) are handled within a budget per
    // system; beyond it they are dropped and counted.
    static constexpr double kRequestBurst = 16;
    static constexpr double kRequestsPerSecond = 8;
    static constexpr double kCommandBurst = 1024;
    static constexpr double kCommandsPerSecond = 256;
    uint64_t overBudgetCount() const { return requestBudget_.refusedCount() + commandBudget_.refusedCount(); }
    // New gradients one system may add to the process's gradient list; its later colours
    // still reach its plug-ins.
    static constexpr unsigned kMaxGradientsPerSystem = 256;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    void notifiy_disconnected(qvr::Client* client) override;
    void notifiy_connected(qvr::Client* client) override;

    // After handling what was ready, the network thread waits this long before it looks
    // again, so that what arrives meanwhile is read, and drained, in one go.
    static constexpr int64_t kBatchGapNs = 6000000;

private:
    void handleAsyncUpdate() override;
    // A command was queued (network thread): a drain is posted after the handlers that ran
    // with it.
    void wakeMessageThread();
    // The network thread's loop: takes what is ready, posts one drain for it, waits a little.
    void runNetworkLoop();
    bool isTemplate() const;
    uint64_t ballisticsType() const;
    // False (traced and counted) when a claimed id names another system than the sender.
    bool claimIsSender(const Command& command, const DeviceID& claimed, bool nullMeansSender);
    // What the manager remembers of a system's connections (under clientsMutex_).
    struct Attempt
    {
        int64_t startedNs = 0;
        std::string address; // the peer's, once connected
        bool answered = false;
        bool closing = false;
    };
    struct KnownSystem
    {
        std::string address; // where it last completed a handshake
        bool connected = false;
        int64_t lostNs = 0;
        int failures = 0; // connections in a row that ended before the handshake did
        int64_t retryAtNs = 0;
    };
    // The endpoints to try for a system: only those at its known address while it is owed
    // loyalty there. clientsMutex_ held.
    std::vector<asio::ip::tcp::endpoint> endpointsToTryLocked(const DeviceID& id,
                                                              std::vector<asio::ip::tcp::endpoint> endpoints);
    // A system sent its instance list: its current connection counts.
    void noteHandshake(const DeviceID& id);
    // Closes the connections whose handshake did not come in time.
    void closeSilentClients();
    bool dueForRetry(const DeviceID& id) const;
    // Its last connection ended before the handshake (refused, unanswered or silent).
    bool unreachable(const DeviceID& id) const;
    // False (traced now and then) when the sender has used up its budget for this command.
    bool withinBudget(const Command& command);
    void reconcileTemplate();
    void reconcileBasic();
    void resetStaleLevels();
    void stripPlugins(const DeviceID& id);
    void removeOwnPlugin(const DeviceID& owner, const PluginID& id);

    void handleUpdateDeviceInfo(Command* command);
    void handleUpdatePlugins(Command* command);
    void handleUpdatePluginsTemplate(const class UpdatePlugins& list);
    void handleUpdateMeterData(Command* command);
    void handleSystemLatencyCheck(Command* command);
    void handleRequestZoomMeter(Command* command);
    void handleRequestCollapseMeter(Command* command);
    void handleClearMeterClipIndicator(Command* command);
    void handleUpdatePluginColor(Command* command);
    void handleUpdateTransportState(Command* command);
    void handleUpdatePluginTrackInfo(Command* command);
    // Sends every plug-in's zoom (or collapse) state to every client.
    void sendAllPluginStates(bool zoom);
    // The sender's plug-in for a plug-in id of a received command, through the name matching.
    Plugin* senderPlugin(const Command& command, const PluginID& pluginId) const;

    BridgeSettings& settings_;
    BrowserFactory browserFactory_;
    juce::IPAddress localAddress_;
    uint16_t port_ = 0;
    std::unique_ptr<IQVRBonjourBrowser> browser_;
    Configuration* configuration_ = nullptr;
    juce::ValueTree configurationTree_;
    mutable std::mutex clientsMutex_;
    std::vector<DeviceID> disconnectedDevices_;
    std::vector<DeviceID> removedDevices_;
    int64_t lastCheckTime_ = 0;
    DeviceID deviceID_;
    std::string deviceName_ = "Bridge";
    QVRCommandFactory commandFactory_;
    qvr::QVRCommandQueue commandQueue_;
    asio::io_context io_context_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> workGuard_;
    std::thread networkThread_;
    std::vector<std::shared_ptr<qvr::Client>> clients_;
    ConnectionTimes times_;
    std::map<const qvr::Client*, Attempt> attempts_;
    std::map<DeviceID, KnownSystem> known_;
    uint64_t refusedCommands_ = 0;
    SenderBudget requestBudget_{kRequestBurst, kRequestsPerSecond};
    SenderBudget commandBudget_{kCommandBurst, kCommandsPerSecond};
    std::map<DeviceID, unsigned> gradientsAdded_;
    // A command was queued since the network thread last posted a drain.
    std::atomic<bool> drainWanted_{false};
};
