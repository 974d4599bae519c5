#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

class LevelMeterSource;

// The audio callback of the audio-device system: runs every device input through every
// registered level source and silences the device's outputs.
//
// Threads: the device's audio thread runs the callback and holds lock_ for one block's
// processing. The message thread changes the list (through the meter manager) and the
// enabled flag (the set-up dialog). It builds a changed list outside the lock and holds
// the lock only to swap the list pointer, so the audio thread never waits on more than a
// swap and never allocates or frees; once a remove returns, the audio thread no longer
// touches that level source. A busy lock is waited for rather than skipped: a skipped block
// would lose its peaks and clips and put the sources' sample clocks behind the device.
class AudioDeviceSource : public juce::AudioIODeviceCallback
{
public:
    AudioDeviceSource();
    ~AudioDeviceSource() override;

    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels,
                                          int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // Message thread. A source is listed at most once: adding a listed (or null) source
    // changes nothing and gives false, since metering it twice per block would also run
    // its holds at double speed. Remove gives false when the source was not listed.
    bool addLevelMeterSource(LevelMeterSource* source);
    bool removeLevelMeterSource(LevelMeterSource* source);
    std::vector<LevelMeterSource*> getLevelMeterSources() const;
    // Message thread, once the device has stopped calling: every listed source at the floor.
    void resetSourcesToFloor();

    // Processing happens only while enabled (true at creation).
    void setEnabled(bool enabled);
    bool isEnabled() const;

    // The running device's sample rate; 0 before it starts and after it stopped.
    double getSampleRate() const { return sampleRate_.load(); }

    // The device inputs the bridge meters (the set-up's inputs are at most this many).
    static constexpr int kMeteredInputs = 8;

private:
    using SourceList = std::vector<LevelMeterSource*>;

    void meterBlock(LevelMeterSource& source, const float* const* inputs, int numInputs,
                    int numSamples) const;

    // Swaps the list in under the lock; the old list is freed after the lock is released.
    void replaceList(std::unique_ptr<SourceList> next);

    std::atomic<double> sampleRate_{0.0};
    mutable std::mutex lock_;
    std::unique_ptr<SourceList> levelMeterSources_; // guarded by lock_
    bool enabled_ = true;                           // guarded by lock_
    // The callback's buffer of each metered device input, -1 for an inactive one; written
    // as a device starts (guarded by lock_). Until a device has started, buffer i is input i.
    std::array<int, kMeteredInputs> bufferOfInput_{};
    bool deviceInputsKnown_ = false; // guarded by lock_
    // What an inactive input reads: it meters silence rather than holding its last level.
    static constexpr int kSilenceSamples = 1024;
    const std::array<float, kSilenceSamples> silence_{};

    JUCE_DECLARE_NON_COPYABLE(AudioDeviceSource)
};
