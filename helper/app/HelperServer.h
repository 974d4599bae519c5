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
#include <vector>

#include <asio.hpp>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "foundation/CommandHandler.h"
#include "foundation/DeviceData.h"
#include "foundation/NetworkRunner.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"
#include "helper/BonjourAdvertiser.h"
#include "helper/PTTrackInfo.h"
#include "helper/QVKCommandFactory.h"
#include "helper/QVKCommands.h"
#include "helper/Server.h"
#include "helper/app/PTScriptThread.h"
#include "helper/app/PTSessionInfo.h"

class TesselMeterHelperApplication;

// What a HelperServer is built with besides the session record. The defaults are the
// helper application's; tests point the monitor at a stand-in and catch the quit.
struct HelperServerSettings
{
    // Address text the TCP server listens on; anything not loopback or unspecified that the
    // machine does not own falls back to the unspecified address.
    std::string address = "127.0.0.1";
    // Empty: the monitor talks gRPC to the local Pro Tools.
    PTScriptThread::ClientFactory ptslClientFactory;
    PTScriptThreadSettings monitorSettings;
    // Unset: the start-up options ServerMonitorConnectionForQuitTime and
    // MarkerServerSendSystemLatencyCheck, read at every use.
    std::optional<int> quitCheckSeconds;
    std::optional<bool> sendSystemLatencyCheck;
    // Called by the quit check when no client is left. Empty: stop the message loop.
    std::function<void()> quit;
};

// The helper application's one server. It listens on the loopback address for the helper
// clients of the plug-in processes, advertises itself on the local machine only, owns the
// Pro Tools session monitor, and on a 60 Hz message-thread timer handles one received
// command, forwards session and track-list changes to every client, sends latency probes
// when asked to, and ends the application when a periodic check finds no client.
class HelperServer : public juce::Timer,
                     public CommandHandler,
                     public juce::ValueTree::Listener,
                     public PTScriptThread::ClientPresence
{
public:
    // One registered plug-in process.
    struct DeviceInfo
    {
        std::string name;
        std::string additionalInfo;
    };

    // A client that keeps connecting with new identities must not grow the registry
    // without bound; identities beyond this are traced and not kept.
    static constexpr size_t kMaxRegisteredClients = 64;
    static constexpr int kTimerRateHz = 60;
    static constexpr const char* kServiceType = QVRConstants::sHelperServiceType;
    static constexpr const char* kServiceName = "TesselMeterHelper";
    static constexpr const char* kVersion = "3.0.5.0";

    HelperServer(qv::PTSessionInfo& session, TesselMeterHelperApplication& application);
    HelperServer(const qv::PTSessionInfo& session, TesselMeterHelperApplication* application,
                 HelperServerSettings settings);
    ~HelperServer() override;

    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Listens, advertises, starts the monitor and the timer. False (traced) when the TCP
    // server could not be started; nothing after that step was done then.
    bool start();
    void stop();

    void timerCallback() override;
    void handleCommand(Command* command) override;

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    // For the monitor thread: whether a plug-in process is connected right now.
    bool hasConnectedClients() const override;

    void sendUpdateDeviceInfo();
    void sendUpdateDocumentInfo();
    void sendUpdateTrackInfo();

    bool isServing() const { return server_ != nullptr; }
    unsigned short getPort() const { return port_; }
    const DeviceID& getDeviceID() const { return deviceID_; }
    std::map<DeviceID, DeviceInfo> getRegisteredClients() const { return registeredClients_; }
    qvr::Server* getServer() const { return server_.get(); }
    bool isMonitorRunning() const { return monitor_ && monitor_->isThreadRunning(); }
    uint32_t getProbeCounter() const { return probeCounter_; }

    // The timecode frame-rate code with which a start time at this time-code-rate code is read.
    static int timecodeFramerateFor(int timeCodeRateCode);
    // The session's codes and its start time read as a timecode at that rate (time fields 0
    // when the text is no valid timecode).
    static void fillDocumentInfo(const qv::PTSessionInfo& session,
                                 TesselMeterHelper::UpdateDocumentInfo& info);

private:
    void send(std::shared_ptr<Command> command);
    void sendSystemLatencyCheck();
    void registerClient(const TesselMeterHelper::UpdateClientDeviceInfo& info);
    void checkForQuit();

    std::chrono::steady_clock::time_point lastProbeTime_{};
    std::chrono::steady_clock::time_point lastQuitCheckTime_{};
    std::string name_ = "Helper";
    std::string address_;
    uint16_t port_ = 0;
    DeviceID deviceID_;
    int timerRate_ = kTimerRateHz;
    std::unique_ptr<dnssd::BonjourAdvertiser> advertiser_;
    TesselMeterHelper::QVKCommandFactory factory_;
    qvr::QVRCommandQueue commandQueue_{qvr::QVRCommandQueue::kDefaultCapacity};
    // Runs the TCP server's sockets from construction to deletion; declared before the server.
    qvr::NetworkRunner network_{"HelperServerNet", "HelperServer::start"};
    // Read by the monitor thread without a lock: created before the monitor starts and
    // deleted only after it has stopped.
    std::atomic<qvr::Server*> serverForMonitor_{nullptr};
    std::unique_ptr<qvr::Server> server_;
    std::map<DeviceID, DeviceInfo> registeredClients_;
    std::mutex sendLock_;
    std::unique_ptr<PTScriptThread> monitor_;
    qv::PTSessionInfo session_;
    std::vector<PTTrackInfo> tracks_;
    TesselMeterHelperApplication* application_ = nullptr;
    HelperServerSettings settings_;
    uint32_t probeCounter_ = 0;
};
