#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "testing/Vst3Host.h"
#include "testing/host/DemoSession.h"
#include "testing/host/TrackSignal.h"

// A small DAW for runs and tests: one instance of the built VST3 per track, each told its
// track's name through the host's track-info interface, and an audio thread that feeds every
// instance its track's signal in real time, block by block (48 kHz, 512 samples, stereo).
//
// Loading, renaming and unloading happen on the message thread; the audio thread only renders
// and calls processBlock (nothing allocated, nothing locked). When a track's step level changes
// (setStep), the time of the first block that carries it goes through a lock-free FIFO to
// whoever drains it (takeSteps) on another thread.
class TrackHost
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kBlockSize = 512;

    struct StepBlock
    {
        int track = 0;
        float levelDb = 0.0f;
        std::chrono::steady_clock::time_point processed; // just before its processBlock
    };

    TrackHost() = default;
    ~TrackHost();

    bool load(const juce::File& bundle, const std::vector<demo_session::Track>& tracks, juce::String& error);
    void start();
    void stop();
    void unload();

    // The session closed and opened again in the same process, as a DAW does: every instance
    // goes, then the same tracks are loaded again and play.
    void closeSession();
    bool reopenSession(juce::String& error);
    // The user deactivates a track's plug-in: the audio thread no longer calls it and it is
    // told to release its resources; activating prepares it again and calls it again.
    bool deactivate(int index);
    bool activate(int index);

    int numTracks() const { return static_cast<int>(tracks_.size()); }
    // The host renames the track: the instance is told its new name.
    bool rename(int index, const juce::String& name);
    bool setStep(int index, float levelDb);
    // Step blocks recorded since the last call.
    std::vector<StepBlock> takeSteps();
    // Blocks the audio thread ran late by more than one block.
    int64_t lateBlocks() const { return late_.load(); }

private:
    struct Track
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<TrackSignal> signal;
        juce::AudioBuffer<float> buffer{2, kBlockSize};
        float lastStep = TrackSignal::kNoStep;
        std::atomic<float> step{TrackSignal::kNoStep};
        std::atomic<bool> active{true};
    };

    // Returns once the audio thread has begun a new pass (or does not run).
    void waitForAudioPass();

    void run();

    host_test::Vst3Host host_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::thread audio_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> late_{0};
    std::atomic<uint64_t> passes_{0};
    bool scanned_ = false;
    juce::File bundle_;
    std::vector<demo_session::Track> trackSpecs_;
    juce::MidiBuffer midi_;

    static constexpr int kStepCapacity = 1024;
    juce::AbstractFifo stepFifo_{kStepCapacity};
    std::vector<StepBlock> stepRing_ = std::vector<StepBlock>(kStepCapacity);
};
