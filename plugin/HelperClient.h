#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "foundation/Client.h"
#include "foundation/CommandHandler.h"
#include "foundation/DeviceData.h"
#include "foundation/NetworkRunner.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/StartupOption.h"
#include "foundation/UUID.h"
#include "helper/PTTrackInfo.h"
#include "helper/QVKCommandFactory.h"
#include "plugin/HelperLauncher.h"

class QVRMeterAudioProcessor;

extern StartupOptionBool sHelperClientSendSystemLatencyCheck;
extern StartupOptionBool sAutomaticallyLaunchHelper;
// Where the helper application is opened from; by default the helper installed with the
// plug-in (InstalledHelper).
extern StartupOptionString sHelperApplicationPath;

// The per-process client of the helper application, which brings in the Pro Tools session
// (rates, start time, track names, order and colours). Started by the first registered
// instance and stopped by the last; the singleton itself lives until the plug-in is unloaded.
//
// Threads: everything but the two connection callbacks runs on the message thread. The
// network thread ("HelperClientNet") runs the helper connection and pushes received commands
// into the queue, which the timer drains (every 100 ms while connected, every 250 ms otherwise).
class HelperClient : public CommandHandler,
                     public juce::ChangeBroadcaster,
                     public juce::Timer,
                     public qvr::Client::ErrorHandler
{
public:
    // One registered instance; kept and removed only.
    struct PluginInfo
    {
        QVRMeterAudioProcessor* processor = nullptr;
        PluginID pluginID;
        std::string name;
    };

    // What start-up did, counted over the life of the process (for diagnosis and tests).
    struct Activity
    {
        int starts = 0;
        int browses = 0;
        int datagramRounds = 0;
        int launchAttempts = 0;
        int connectionAttempts = 0;
    };

    static constexpr const char* kHelperServiceType = QVRConstants::sHelperServiceType;
    // Timer period with a helper connection, and without one.
    static constexpr int kTimerIntervalMs = 100;
    static constexpr int kIdleTimerIntervalMs = 250;
    static constexpr int64_t kMonitorIntervalNs = 1000000000;

    HelperClient();
    ~HelperClient() override;

    JUCE_DECLARE_SINGLETON(HelperClient, false)

    void addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID, const std::string& name);
    void removePlugin(const PluginID& pluginID);

    void start();
    void stop();
    bool isStarted() const { return started_; }

    // Off: a start browses for no helper and connects to none (the plug-in's test programs,
    // whose instances must not reach a helper that another test advertises). Message thread.
    static void setNetworkEnabled(bool enabled) { networkEnabled_.store(enabled); }
    int getNumPlugins() const { return numPlugins_; }

    void handleCommand(Command* command) override;
    void timerCallback() override;
    void notifiy_disconnected(qvr::Client* client) override;
    void notifiy_connected(qvr::Client* client) override;

    void monitorConnections();
    void sendSystemLatencyCheck();

    // Session data as the helper last sent it; message thread only.
    const std::vector<PTTrackInfo>& getTracks() const { return tracks_; }
    const std::string& getHelperName() const { return helperName_; }
    const std::string& getSessionStartTime() const { return sessionStartTime_; }
    int32_t getSampleRateCode() const { return sampleRateCode_; }
    int32_t getTimeCodeRateCode() const { return timeCodeRateCode_; }
    const DeviceID& getDeviceID() const { return deviceID_; }

    // The helper the connection goes (or went) to; null id when there is no connection.
    DeviceID getConnectedHelperID();
    bool isConnected();

    Activity getActivity() const { return activity_; }
    // Helper processes this client started and that have not been seen to end.
    std::vector<int> getLaunchedHelpers() const { return launcher_.getRunningChildren(); }

    // The session start as timecode text, from the fields of UpdateDocumentInfo; empty when
    // the parts do not form a valid timecode at the rate the code stands for.
    static std::optional<std::string> sessionStartText(int32_t timeCodeRateCode, int32_t hours,
                                                       int32_t minutes, int32_t seconds, int32_t frames);
    // The timecode frame-rate code at which a session time-code-rate code is read.
    static int frameRateCodeForTimeCodeRate(int32_t timeCodeRateCode);

    // Set when a new track list has been stored; the meter-data server's timer reads and
    // clears it (both on the message thread).
    std::atomic<bool> tracksChanged_{false};

private:
    void launchHelperAtStart();
    void launchHelperIfNoneAdvertised(int64_t now);
    // With clientLock_ held: one connection attempt to the discovered helper.
    void addClientLocked(const DeviceID& deviceID, const std::string& discoveredName);
    static int64_t steadyNowNs();

    int numPlugins_ = 0;
    std::mutex pluginsLock_;
    std::vector<std::unique_ptr<PluginInfo>> plugins_;
    std::unique_ptr<QVRBonjourBrowser> browser_;
    std::mutex clientLock_;
    int64_t lastMonitorTime_ = 0;
    DeviceID deviceID_;
    std::string deviceName_ = "Tessel Meter Helper";
    TesselMeterHelper::QVKCommandFactory factory_;
    qvr::QVRCommandQueue queue_{qvr::QVRCommandQueue::kDefaultCapacity};
    // Declared before the connection, whose sockets live on its context.
    qvr::NetworkRunner network_{"HelperClientNet", "HelperClient::start"};
    // Guarded by clientLock_. Set from the start of a connection attempt until it fails or
    // the connection ends; each pending operation of the client holds it as well, so dropping
    // it inside one of its own callbacks does not end the running object.
    std::shared_ptr<qvr::Client> helperConnection_;
    bool connected_ = false; // guarded by clientLock_

    std::string helperName_;
    std::string sessionStartTime_;
    int32_t sampleRateCode_ = 1;
    int32_t timeCodeRateCode_ = 6;
    std::vector<PTTrackInfo> tracks_;

    HelperLauncher launcher_;
    // Where the system has no application opener that avoids a second copy, the launch waits
    // for the browser to report a running helper first.
    bool launchPending_ = false;
    int64_t startTime_ = 0;
    Activity activity_;
    bool started_ = false;
    static std::atomic<bool> networkEnabled_;
};
