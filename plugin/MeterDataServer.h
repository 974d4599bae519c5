#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"
#include "plugin/DeviceSettings.h"

class QVRMeterAudioProcessor;
class HelperClient;
class LevelMeterSource;
class MeterDataQueue;
struct MeterDataFrame;

// The per-process meter-data server of the plug-in system.
//
// MINIMAL STAND-IN: this version holds the process's identity, device settings and
// instance registry and gives the processor every call it makes (register, unregister,
// wake-up, instance-list and colour notifications), but it does not listen, advertise or
// send anything yet, and its meter-data thread is never started (a wake-up only signals
// the thread's event). The networked server replaces it.
class MeterDataServer : public juce::Thread
{
public:
    // One registered instance.
    struct PluginInfo
    {
        QVRMeterAudioProcessor* processor = nullptr;
        PluginID pluginID;
        std::string name;
        uint8_t zoom = 0;
        uint8_t collapsed = 0;
        int32_t channelFormat = 0;
        LevelMeterSource* levelSource = nullptr;
        MeterDataQueue* queue = nullptr;
        MeterDataFrame* heldFrame = nullptr;
        int64_t missingSince = 0;
        juce::ValueTree settings;
    };

    MeterDataServer();
    ~MeterDataServer() override;

    JUCE_DECLARE_SINGLETON(MeterDataServer, false)

    void addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID, const std::string& name,
                   LevelMeterSource* levelSource, MeterDataQueue* queue, const juce::ValueTree& settings);
    void removePlugin(const PluginID& pluginID);

    void start();
    void stop();
    bool isStarted() const { return started_; }

    // Announcements to the connected bridges (none yet in this stand-in).
    void sendUpdateDeviceInfo();
    void sendUpdatePlugins();
    void sendPluginColor(const PluginID& pluginID);
    // Gives the instance its Pro Tools track's colour when "FollowProToolsTrackColor" is on.
    void syncPluginColorToPTTrackColor(const PluginID& pluginID);
    // Re-sorts the instances into the Pro Tools track order; true when the order changed.
    bool updateTrackOrder();

    // Number of instance-list announcements so far (for tests of the instance's calls).
    int getUpdatePluginsCount() const { return updatePluginsCount_.load(); }

    int numPlugins_ = 0;
    std::string deviceName_;
    juce::IPAddress ipAddress_;
    uint16_t port_ = 0;
    DeviceID deviceID_;
    std::vector<PluginInfo*> plugins_;
    std::unique_ptr<DeviceSettings> deviceSettings_;
    HelperClient* helperClient_ = nullptr;
    std::mutex pluginsLock_;

private:
    void run() override;
    void chooseAddress();
    void chooseDeviceID();

    bool started_ = false;
    std::atomic<int> updatePluginsCount_{0};
};
