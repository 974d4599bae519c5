#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/StartupOption.h"
#include "foundation/UUID.h"
#include "metering/LevelMeterSource.h"
#include "metering/MeterDataFrame.h"
#include "plugin/DescribingProcess.h"
#include "plugin/InstanceNumber.h"
#include "plugin/MeterDataQueue.h"
#include "plugin/MeteringDelay.h"
#include "plugin/PluginSettings.h"

class MeterDataServer;
class HelperClient;

// When not 0, replaces the meter-type mask every instance would otherwise meter with.
extern StartupOptionInt32 sBallisticsOverride;

// One plug-in instance on a track: meters every block into a frame for the meter-data
// server, passes the audio through unchanged, follows the device settings' meter type and
// hold modes and the host transport, and keeps its own settings in the host session.
//
// Threads: construction, destruction, the timer, the change callbacks and the state calls
// run on the message thread; processBlock runs on the host's audio thread and neither
// allocates nor waits (it takes only the short level lock and the server's wake-up event).
// No exception leaves a call the host makes (plugin/HostGuard.h).
class alignas(64) QVRMeterAudioProcessor : public juce::AudioProcessor,
                                           public juce::ChangeListener,
                                           public juce::ChangeBroadcaster,
                                           public juce::AudioProcessorParameter::Listener,
                                           private juce::Timer
{
public:
    static constexpr const char* sBallisticsTypeID = "BallisticsTypeID";
    static constexpr const char* sClearClipID = "ClearClipID";
    static constexpr const char* sClearPeakID = "ClearPeakID";
    static constexpr const char* sPeakHoldTimeSamplesID = "PeakHoldTimeSamplesID";
    static constexpr const char* sClipHoldTimeSamplesID = "ClipHoldTimeSamplesID";
    static constexpr const char* sSampleOffsetID = "SampleOffsetID";
    static constexpr const char* sPlayStateID = "PlayStateID";
    static constexpr const char* sStateRootTag = "TesselMeterSettings";
    // The name of the one program.
    static constexpr const char* sProgramName = "Default";

    // How long a transport-start clear request stays raised while nothing is processed.
    static constexpr int64_t kClearRequestMs = 250;
    static constexpr int kTimerIntervalMs = 100;

    QVRMeterAudioProcessor();
    ~QVRMeterAudioProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // juce::AudioProcessorParameter::Listener: parameters only carry state to the host.
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    // Every 100 ms while there is something to do: transport mirror, transport-start
    // clearing, end of clear requests.
    void timerCallback() override;
    // Whether the timer has anything to do: a clear request to end, a hold mode that clears
    // at transport start, or a host transport to mirror before the first block. It stops
    // otherwise; whatever raises one of these (message thread) starts it again.
    bool timerNeeded();
    void followTimerNeed();
    // A device-settings change or the instance's own change message (after a restore):
    // re-reads meter type, holds and names.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // The standalone program: whether its outputs carry the input (after metering) or
    // silence, against a feedback loop from outputs to inputs. Silence until the program
    // says otherwise; instances in a plug-in host always pass their audio through.
    static void setStandaloneOutputsPassInput(bool pass) { standaloneOutputsPassInput_.store(pass); }

    // Applies ballistics type | bridge meter types (or the override option) to the level source.
    void updateLevelSourceBallistics();
    void setMeterBallistics(uint64_t type);
    // Stored and applied at the next prepareToPlay. An offset the metering delay cannot
    // serve (below 0 or above MeteringDelay::kMaxDelay) is refused with a trace: the
    // instance then meters without one.
    void setSampleOffset(int64_t samples);
    int getSampleOffset() const { return sampleOffset_.load(); }

    // The custom track name when set, else the host's track name, else (the host named no
    // track) the edition's name with the instance's number in its process.
    juce::String getTrackName() const;
    // Sets the custom name; the instance's own name (or an empty one) returns to following the host.
    void setTrackName(const juce::String& name);
    // The track name the host last reported (the meter-data server orders instances by it).
    juce::String getHostTrackName() const { return *std::atomic_load(&hostTrackName_); }

    // Hold time in samples of a PeakHold / ClipIndicator mode at a sample rate.
    static uint64_t holdTimeSamples(int mode, double sampleRate);
    // Block duration in microseconds; 0 for a rate below 1.
    static int32_t blockDurationUs(int blockSize, int sampleRate);

    // Clear requests and play state carried by the frames (set by the timer and the editor).
    void setClearClipRequest(bool on) { clearClipRequest_.store(on ? 1u : 0u); }
    void setClearPeakRequest(bool on) { clearPeakRequest_.store(on ? 1u : 0u); }
    // Steady-clock milliseconds after which the timer ends a clear request (message thread).
    void setClearClipDeadline(int64_t ms)
    {
        clearClipDeadline_ = ms;
        followTimerNeed();
    }
    void setClearPeakDeadline(int64_t ms)
    {
        clearPeakDeadline_ = ms;
        followTimerNeed();
    }
    // Whether the host has processed a block yet.
    bool hasProcessed() const { return hasProcessed_.load(std::memory_order_relaxed); }

    const PluginID& getPluginID() const { return pluginID_; }
    LevelMeterSource& getLevelSource() { return levelSource_; }
    // Called on the message thread after each prepare (which may change the metered channel
    // count); an open editor follows with it instead of polling. Empty: nobody listens.
    void setPreparedCallback(std::function<void()> callback)
    {
        preparedNotice_.callback = std::move(callback);
    }
    MeterDataQueue& getQueue() { return queue_; }
    PluginSettings& getPluginSettings() { return pluginSettings_; }
    juce::AudioProcessorValueTreeState& getParameters() { return parameters_; }
    int getChannelFormat() const { return channelFormat_.load(); }
    bool isPlaying() const { return playing_.load(); }
    uint64_t getBallisticsType() const { return ballisticsType_; }

    // Meter types requested by bridges, measured on top of the instance's own type; set by
    // the meter-data server (message thread).
    void setBridgeMeterTypes(uint64_t mask)
    {
        bridgeMeterTypes_ = mask;
        updateLevelSourceBallistics();
    }
    uint64_t bridgeMeterTypes_ = 0;

private:
    // Taken at the start of the destructor and let go after the last member has gone (it is
    // declared first): see holdMessageThread in the constructor.
    std::unique_ptr<juce::MessageManagerLock> messageThreadHold_;
    // Carries a prepare over to the message thread (prepareToPlay may come on another one).
    class PreparedNotice : public juce::AsyncUpdater
    {
    public:
        ~PreparedNotice() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override
        {
            if (callback)
                callback();
        }
        std::function<void()> callback;
    };
    PreparedNotice preparedNotice_;
    // The instance list with the prepared channel format, sent from the message thread.
    PreparedNotice preparedList_;
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The bodies of the host-facing calls above, which run them under the host guard.
    void prepare(double sampleRate, int samplesPerBlock);
    void meterAndHandOver(juce::AudioBuffer<float>& buffer);
    void followTransport();
    void applySettings();
    void applyTrackProperties(const TrackProperties& properties);
    void followHostColour(juce::Colour colour);
    // The host's track name, or the fallback name while the host gives none.
    juce::String getOwnName() const;
    void writeState(juce::MemoryBlock& destData);
    void readState(const void* data, int sizeInBytes);

    void applyHoldModes(int peakHoldMode, int clipHoldMode, double sampleRate);
    void setIntParameter(const char* id, int64_t value);
    void setBoolParameter(const char* id, bool value);
    float getParameterValue(const char* id) const;
    void setServerName(const juce::String& name, bool sendAlways);
    // Lets the bridges know the prepared channel format (any thread).
    void announcePreparedFormat();
    void meterBlock(const juce::AudioBuffer<float>& buffer, int numChannels, bool playing);
    void meterDelayed(const juce::AudioBuffer<float>& buffer, int numChannels, bool playing);
    void fillFrame(int64_t numSamples);
    void handOverFrame();
    static int findChannelFormat(const juce::AudioChannelSet& set);

    juce::AudioProcessorValueTreeState parameters_;
    PluginID pluginID_;
    std::mutex levelLock_;
    LevelMeterSource levelSource_;
    uint64_t ballisticsType_ = 0;
    std::shared_ptr<const juce::String> hostTrackName_;
    InstanceNumber instanceNumber_;
    // The track colour the host last gave (0: none yet); message thread.
    juce::Colour lastHostColour_;
    juce::String rismTrackNameOverride_;
    std::atomic<int> channelFormat_{1};
    PluginSettings pluginSettings_;
    MeterDataQueue queue_;
    std::atomic<bool> playing_{false};

    // Process spec as last given to prepareToPlay.
    std::atomic<double> specSampleRate_{0.0};
    uint32_t specBlockSize_ = 0;
    uint32_t specNumChannels_ = 0;

    // Set on the message thread, read by prepareToPlay (which may run on another one).
    std::atomic<int> sampleOffset_{0};
    juce::AudioBuffer<float> delayBuffer_;
    MeteringDelay meteringDelay_;
    std::atomic<bool> hasProcessed_{false};
    bool transportStartLatch_ = false;
    int64_t clearClipDeadline_ = 0;
    int64_t clearPeakDeadline_ = 0;

    // Written by the message thread, copied into every frame by the audio thread.
    std::atomic<uint32_t> clearClipRequest_{0};
    std::atomic<uint32_t> clearPeakRequest_{0};
    std::atomic<uint32_t> playState_{0};

    // Values the audio thread read under the level lock, for the frame.
    uint64_t blockMeterTypes_ = 0;
    uint64_t blockPeakHold_ = 0;
    uint64_t blockClipHold_ = 0;
    int blockSampleRate_ = 0;
    int blockSize_ = 0;

    static inline std::atomic<bool> standaloneOutputsPassInput_{false};
    // Set once at construction: this instance lives in the standalone program.
    const bool inStandalone_ = wrapperType == wrapperType_Standalone;

    MeterDataServer* server_ = nullptr;
    HelperClient* helperClient_ = nullptr;
    // Whether the instance joined the meter-data server and the helper client (not in a
    // process that only describes the plug-in).
    const bool registered_ = !describing_process::isDescribingProcess();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QVRMeterAudioProcessor)
};
