#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/UUID.h"

class QVRMeterAudioProcessor;

// The per-process client of the helper application, which brings in the Pro Tools
// session (track names, order, colours).
//
// MINIMAL STAND-IN: this version keeps the instance registry and the start/stop points
// at the first and last instance, but does not browse for the helper, send the wake-up
// datagram or connect. The networked client replaces it.
class HelperClient
{
public:
    HelperClient() = default;
    ~HelperClient();

    JUCE_DECLARE_SINGLETON(HelperClient, false)

    void addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID, const std::string& name);
    void removePlugin(const PluginID& pluginID);

    void start();
    void stop();
    bool isStarted() const { return started_; }
    int getNumPlugins() const { return numPlugins_; }

    // Set when a new track list arrived; the meter-data server clears it.
    std::atomic<bool> tracksChanged_{false};

private:
    struct Entry
    {
        QVRMeterAudioProcessor* processor = nullptr;
        PluginID pluginID;
        std::string name;
    };

    std::mutex lock_;
    std::vector<Entry> plugins_;
    int numPlugins_ = 0;
    bool started_ = false;
};
