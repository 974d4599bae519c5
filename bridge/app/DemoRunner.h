#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include <juce_events/juce_events.h>

#include "bridge/app/SineWaveGenerator.h"
#include "foundation/UUID.h"
#include "metering/AudioChannelSetFormat.h"

class BridgeSettings;
class Configuration;
class ConfigurationTemplate;

// Demo mode: four made-up systems of three plug-ins in a template configuration, their
// level sources fed every 30 ms with generated sines, and a short script that hides and
// shows systems and switches segmented meters. Message thread only.
class DemoRunner : public juce::Timer
{
public:
    enum State
    {
        kIdle = 0,
        kRunning = 1,
        kPaused = 2,
    };

    // One step of the script: it runs, then the next waits `duration()` seconds.
    class ScriptedEvent
    {
    public:
        virtual ~ScriptedEvent() = default;
        virtual int duration() const = 0;
        virtual void execute() = 0;
    };

    explicit DemoRunner(BridgeSettings& settings);
    ~DemoRunner() override;

    // Builds the demo on the configuration (which must be a template) and starts ticking.
    void start(Configuration& configuration);
    // Back to idle: the timer stops, the generators go, and the settings the script
    // changed are given back their values from before the start.
    void stop();
    // "Pause": running and paused swap; idle stays idle.
    void togglePause();

    void setAudioChannelSetFormat(const DeviceID& device, const PluginID& plugin,
                                  AudioChannelSetFormat format);
    void timerCallback() override;

    State getState() const { return state_; }
    ConfigurationTemplate* getConfiguration() const { return configuration_; }
    SineWaveGenerator* getGenerator(const DeviceID& device, const PluginID& plugin) const;
    size_t getNumGenerators() const { return generators_.size(); }
    size_t getNumQueuedEvents() const { return script_.size(); }

    static constexpr int kTickMs = 30;
    // The unit the script's durations count in: seconds (tests shorten it).
    void setScriptTimeUnit(std::chrono::milliseconds unit) { scriptTimeUnit_ = unit; }

private:
    void queueScript();
    void runScript();

    BridgeSettings& settings_;
    ConfigurationTemplate* configuration_ = nullptr;
    std::map<std::pair<DeviceID, PluginID>, std::unique_ptr<SineWaveGenerator>> generators_;
    std::deque<std::unique_ptr<ScriptedEvent>> script_;
    State state_ = kIdle;
    std::chrono::steady_clock::time_point startTime_;
    std::chrono::milliseconds scriptTimeUnit_{1000};
    // When the next script event is due.
    std::chrono::steady_clock::time_point nextEventTime_;
    // "UseSegmentedMeters" before the script first wrote it; restored at stop.
    bool segmentsSaved_ = false;
    bool segmentsBefore_ = false;
};
