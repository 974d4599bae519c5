#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "foundation/CommandHandler.h"
#include "foundation/NetworkRunner.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/StartupOption.h"
#include "foundation/UUID.h"
#include "helper/BonjourAdvertiser.h"
#include "helper/PTTrackInfo.h"
#include "helper/Server.h"
#include "plugin/BridgeRegistry.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterCycle.h"
#include "plugin/RegisteredPlugin.h"
#include "plugin/SystemSlot.h"

class QVRMeterAudioProcessor;
class HelperClient;
class LevelMeterSource;
class MeterDataQueue;
class UpdateMeterData;
class UpdateDeviceInfo;
class UpdateMeasureMeterTypes;
struct MeterDataFrame;

// Start-up options of the server (read at any time, from any thread).
extern StartupOptionInt32 sMDSPort;
extern StartupOptionString sMDSBonjourDeviceID;
extern StartupOptionBool sUpdateMeterDataInThread;
extern StartupOptionInt32 sUpdateMeterThreadSleepTime;
extern StartupOptionBool sSendSystemLatencyCheck;
extern StartupOptionBool sSendMeterData1Dot2;
extern StartupOptionInt32 sMeterDataWaitTimeout;

// The plug-in system as bridges see it: one per host process, shared by every instance.
//
// It owns the system's identity, listens for bridges on a port the system chooses,
// advertises "_TesselMeter._tcp", keeps the instance list and the bridge registry, handles
// one received bridge command per 60 Hz timer tick, and sends one time-aligned
// UpdateMeterData of all instances per cycle from its "MeterDataServer" thread, which the
// audio threads wake after every queued frame.
//
// The network thread, the listener, the advertisement, the timer and the meter-data thread
// run only while at least one instance exists: the last instance to go stops and joins them
// all (a host may unload the module afterwards), the next one starts them again with the
// same identity on a new port.
//
// Threads: the message thread constructs, starts, stops, registers instances and handles
// commands; the meter-data thread sends meter data; the network thread runs the
// connections. pluginsLock_ guards the instance list and every entry's fields; sendLock_
// guards server_ while it is used for sending and every write of the bridge registry. The
// two locks are never held together.
class MeterDataServer : public juce::Timer, public CommandHandler, public juce::Thread
{
public:
    // One registered instance.
    using PluginInfo = RegisteredPlugin;
    using BridgeInfo = BridgeRegistry::BridgeInfo;

    static constexpr int kTimerHz = 60;
    // Timer rate while no bridge is connected and no command waits.
    static constexpr int kIdleTimerHz = 4;
    static constexpr int kThreadStopTimeoutMs = 1000;
    // While no bridge is connected, how often the meter-data thread drops the frames the
    // instances queued meanwhile.
    static constexpr int kUnwantedFramesDropMs = 250;
    // Received commands one timer tick handles: every one waiting, until this much time is
    // spent (at least one), so a bridge that joins never waits behind the commands of
    // hundreds of others. Those of connections that have closed are dropped unhandled.
    static constexpr std::chrono::microseconds kCommandTimePerTick{2000};
    // How long a meter message may wait for a bridge that does not take it (a stalled network
    // path): a level that old no longer shows now, so it is dropped, not replayed. Longer than
    // the network thread's hold-ups on a busy machine, short next to a meter's visible fall.
    static constexpr std::chrono::milliseconds kMeterMessageLifetime{200};
    // Connections that have not announced a bridge: beyond this many the oldest is closed.
    static constexpr size_t kMaxUnannouncedConnections = 16;
    static constexpr uint32_t kTransportPlaying = 3;
    static constexpr uint32_t kTransportStopped = 1;

    MeterDataServer();
    ~MeterDataServer() override;

    JUCE_DECLARE_SINGLETON(MeterDataServer, false)

    // Message thread. The first instance starts the server, the last one's removal stops it.
    void addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID, const std::string& name,
                   LevelMeterSource* levelSource, MeterDataQueue* queue, const juce::ValueTree& settings);
    void removePlugin(const PluginID& pluginID);

    // Message thread.
    void start();
    void stop();
    bool isStarted() const { return started_; }
    bool isListening() const { return server_ != nullptr; }
    bool isAdvertised() const { return advertiser_ != nullptr && advertiser_->isRegistered(); }
    bool isNetworkThreadRunning() const { return network_.isRunning(); }
    // Accepted connections, announced or not. Message thread.
    size_t getNumConnections() const
    {
        return server_ != nullptr ? server_->getConnectedClients().size() : 0;
    }

    // Takes effect at the next start; moveToAddress stops and starts around it.
    void setIPAddress(const juce::IPAddress& address);
    // Listens and advertises on the address from now on (a running server restarts on it).
    void moveToAddress(const juce::IPAddress& address);
    // Takes the name (the system's default for an empty one, see system_name), updates the
    // advertised TXT record and tells the bridges; it keeps nothing (renameSystem does).
    void setDeviceName(const std::string& name);
    // The user names this system: the name is kept where this system keeps it (slot 1 in the
    // device settings, a further slot beside its DeviceID), so that no other system of the
    // user takes it, then set as setDeviceName does. Message thread.
    void renameSystem(const juce::String& name);
    // The slot this system holds among the user's systems; 0 while it holds none.
    int systemSlot() const { return slot_ != nullptr ? slot_->number() : 0; }
    // The TXT record of the advertisement.
    std::map<std::string, std::string> makeTxtRecord() const;
    // DNS-SD interface of the chosen address: 0 any, local-only for 127.0.0.1, else the
    // index of the interface that owns it (0 when none does).
    uint32_t advertisedInterfaceIndex() const;

    // Audio thread, after queueing a frame: wakes the meter-data thread when a bridge is
    // connected, or when the frame is the first in an empty queue. Without a bridge the
    // thread then drops the frames a few times a second instead of waking for every block.
    void frameQueued(bool queueWasEmpty)
    {
        if (framesWanted_.load(std::memory_order_relaxed) || queueWasEmpty)
            notify();
    }
    // Whether a bridge is connected to take meter data; the timer follows the connections.
    bool framesWanted() const { return framesWanted_.load(std::memory_order_relaxed); }
    void setFramesWanted(bool wanted) { framesWanted_.store(wanted, std::memory_order_relaxed); }

    // juce::Timer: latency probe, transport state, one received command, meter data when
    // the thread is off, track order and colours after a new track list.
    void timerCallback() override;
    // CommandHandler: one received bridge command; the caller deletes it.
    void handleCommand(Command* command) override;

    // Senders to every connection (nothing while not listening). Message thread.
    void sendUpdateDeviceInfo();
    void sendUpdatePlugins();
    void sendPluginColor(const PluginID& pluginID);
    void sendClearMeterClipIndicator(const PluginID& pluginID);
    void sendSystemLatencyCheck();
    void sendTransportState();

    // One meter-data cycle: takes a frame of every instance, waits (by skipping the cycle)
    // up to meterDataWaitTimeout_ ms for late instances, sends one UpdateMeterData to every
    // connection that wants it, and gives every used frame back. The other form aligns the
    // frames by sample count instead of waiting and sends to every connection.
    void sendMeterData();
    void sendMeterData_1dot2();

    // Puts the instances into the session's track order; true when the order changed.
    bool updateTrackOrder();
    // Gives the instance its track's colour when "FollowProToolsTrackColor" is on.
    void syncPluginColorToPTTrackColor(const PluginID& pluginID);
    // Whether the instance takes its colour from the helper's session: the setting is on
    // and the session has a track of the instance's host track name.
    bool followsSessionColour(const PluginID& pluginID);

    // The session road: instances follow the track list that this helper client brings in.
    // Every instance hands in the same process-wide client.
    void followSession(HelperClient* client) { helperClient_ = client; }
    HelperClient* getHelperClient() const { return helperClient_; }
    // The session's tracks as the helper client last received them (message thread).
    std::vector<PTTrackInfo> currentTracks() const;

    // The channel format the instance was prepared with (any thread; under the instance lock).
    void setPluginChannelFormat(const PluginID& pluginID, int32_t format);
    // The instance's name; true when it changed. Message thread only: the names and the lists
    // that carry them are made in one order there, so the last list sent has the last names.
    bool setPluginName(const PluginID& pluginID, const std::string& name);
    // A copy of the instance's entry; nothing when it is not registered.
    std::optional<PluginInfo> findPlugin(const PluginID& pluginID);
    // The instances' ids in list order.
    std::vector<PluginID> pluginIDs();

    // A copy of a registered bridge's entry; nothing when it is not registered.
    std::optional<BridgeInfo> findBridge(const DeviceID& id);
    size_t getNumBridges();

    // Traces the identity, the bridges and the instances with their frame queues.
    void traceState();

    // Holds every send off while the lock is kept (a meter cycle then drops its message).
    [[nodiscard]] std::unique_lock<std::mutex> holdSending()
    {
        return std::unique_lock<std::mutex>(sendLock_);
    }

    // Switched off by test binaries that drive instances without a network and read their
    // frame queues themselves: start then only marks the server started. Set it before the
    // first instance; the default is on.
    static void setNetworkEnabled(bool enabled) { networkEnabled_.store(enabled); }
    static bool isNetworkEnabled() { return networkEnabled_.load(); }

    // How long a bridge's connection has to answer (any message) a latency probe when another
    // connection announces the same DeviceID; a silent one is closed, so that the bridge's new
    // connection gets in on its next try. Taken at the next start. A live bridge answers
    // from its 20 ms timer; a bridge back after a network partition announces itself again
    // every quarter second and is to meter within 3 s of the network, so the stale end it left
    // has a second.
    static constexpr std::chrono::milliseconds kDefaultTakeoverAnswerTime{1000};
    static void setTakeoverAnswerTime(std::chrono::milliseconds time)
    {
        takeoverAnswerTimeMs_.store(time.count());
    }
    // For benchmarks that compare with the earlier rules: one received command a tick, those
    // of closed connections handled like the others; and the limit on connections that never
    // announce themselves (SIZE_MAX: none). Message thread.
    void handleOneCommandPerTick(bool one) { oneCommandPerTick_ = one; }
    void setUnannouncedConnectionLimit(size_t limit);
    // Commands dropped unhandled because their connection had closed.
    uint64_t getCommandsOfClosedConnections() const { return commandsOfClosedConnections_; }

    // For tests that stop a thread where it would store an instance's name: runs on the
    // storing thread at the start of setPluginName. Set it while no instance is being named.
    static void setBeforeNameStored(std::function<void()> hook) { beforeNameStored_ = std::move(hook); }

    // Number of instance-list announcements so far (sent or not).
    int getUpdatePluginsCount() const { return updatePluginsCount_.load(); }

    int64_t lastLatencyCheckTime_ = 0;
    int numPlugins_ = 0;
    std::string deviceName_;
    juce::IPAddress ipAddress_;
    uint16_t port_ = 0;
    DeviceID deviceID_;
    int timerHz_ = kTimerHz;
    std::unique_ptr<dnssd::BonjourAdvertiser> advertiser_;
    int meterDataWaitTimeout_ = 5;
    std::unique_ptr<DeviceSettings> deviceSettings_;
    // Which of the user's plug-in systems this one is while it has instances (see SystemSlot);
    // the slot it held last is asked for first when it starts again (none before the first).
    std::unique_ptr<SystemSlot> slot_;
    int preferredSlot_ = 0;
    bool lastPlaying_ = false;
    uint32_t transportState_ = kTransportStopped;

    // The ids of the bridge commands handled here; the connections drop the others.
    static const std::vector<uint16_t> kHandledCommands;

private:
    // Runs f on the instance's entry under the instance lock; false when it is not registered.
    template <typename F> bool withPlugin(const PluginID& pluginID, F&& f)
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto* info : plugins_)
            if (info->pluginID == pluginID)
            {
                f(*info);
                return true;
            }
        return false;
    }

    void run() override;
    // The received commands of one timer tick.
    void handleReceivedCommands();
    // Full timer rate while bridges are connected or commands wait, kIdleTimerHz otherwise.
    void followTimerRate();
    // How long the meter-data thread waits for its next cycle: sleepMs while an instance has
    // a queued or held frame, until a stalled instance's floor levels are due otherwise, -1
    // (until woken) when neither.
    int nextCycleWaitMs(int sleepMs);
    // Gives every queued and held frame back unsent; true when there was any.
    bool dropFrames();

    void chooseAddress();
    // The stored DeviceID (made and stored when there is none): the first system's.
    void chooseDeviceID();
    // The same in a turn of the user's slot claims, from the file as it is now: hosts started
    // at one moment in a new home store one first id between them, not one each.
    void settleFirstID();
    void makeSlot();
    // The name kept for the held slot, or the slot's default name.
    void chooseDeviceName();
    // While it has instances the process holds a slot among the user's plug-in systems and
    // takes its id: the stored DeviceID for the first, a slot's own for every further one.
    // Message thread, when the server starts.
    void claimSystemSlot();
    static void readStartupOptionsAndTrace();

    void stopNetworkThread();
    void advertise();

    void sendToAll(std::shared_ptr<Command> command);
    // To the one bridge that announced this id (its registration answer).
    void sendToBridge(const DeviceID& bridge, std::shared_ptr<Command> command);
    // What a bridge must never miss (the system's info, its instance list, an instance's
    // colour, the transport): a bridge whose send ring is full gets the latest of each once
    // it takes data again (qvr::WireMessage::lasting); only meter data may be lost.
    void sendStateToAll(const std::shared_ptr<Command>& command, const PluginID& subject = {});
    void sendStateToBridge(const DeviceID& bridge, const std::shared_ptr<Command>& command,
                           const PluginID& subject = {});
    std::shared_ptr<Command> makeUpdateDeviceInfo() const;
    std::shared_ptr<Command> makeUpdatePlugins();
    std::shared_ptr<Command> makePluginColor(const PluginID& pluginID);
    // Drops the registry entries of bridges with no connection left, then re-applies the
    // bridges' meter types.
    void removeDisconnectedBridges();
    // Every instance measures the union of the registered bridges' meter types.
    void applyBridgeMeterTypes();

    void registerBridge(const UpdateDeviceInfo& command);
    void setBridgeMeterTypes(const UpdateMeasureMeterTypes& command);

    // Sends a cycle's serialised message unless the send lock is busy.
    void sendMeterDataMessage(const qvr::SharedWireMessage& message, bool onlyToWantingPeers);

    static std::atomic<bool> networkEnabled_;
    static std::function<void()> beforeNameStored_;
    static std::atomic<int64_t> takeoverAnswerTimeMs_;
    std::atomic<bool> framesWanted_{false};

    QVRCommandFactory commandFactory_;
    qvr::QVRCommandQueue commandQueue_{qvr::QVRCommandQueue::kDefaultCapacity};
    // Declared before the server, whose sockets live on its context.
    qvr::NetworkRunner network_{"MeterDataNet", "MeterDataServer::start"};
    std::unique_ptr<qvr::Server> server_;

    // Registered instances in display order; the list and every entry under pluginsLock_.
    std::vector<PluginInfo*> plugins_;
    // Registered bridges; written under sendLock_ on the message thread.
    BridgeRegistry connections_;
    HelperClient* helperClient_ = nullptr;
    std::mutex pluginsLock_;
    std::mutex sendLock_;
    // The meter cycle and the message it builds; under pluginsLock_.
    MeterCycle cycle_;
    bool started_ = false;
    std::atomic<int> updatePluginsCount_{0};
    uint32_t latencyProbeCounter_ = 0;
    bool oneCommandPerTick_ = false;
    size_t unannouncedLimit_ = kMaxUnannouncedConnections;
    uint64_t commandsOfClosedConnections_ = 0;
};
