#pragma once

#include <cstdint>

#include "metering/LevelMeterSource.h"

// The level source of one remote plug-in instance. The plug-in system measures the audio
// and streams finished values; the client manager writes them in with setLevels and the
// meters poll the ordinary getters, exactly as they poll a locally measured source.
//
// Every family of meter types keeps a level, a peak and a clip flag per channel of its own,
// so a meter reads the values of its own type whatever other types a message carries beside
// it (other bridges ask the plug-in system for theirs). The source applies the clip and peak-hold rules
// itself; its sample clock follows the wall clock (48000 samples a second), so hold times in samples are
// wall-clock times.
//
// Message thread only for the writers; readers on any thread see the values as atomics.
class CustomLevelMeterSource : public LevelMeterSource
{
public:
    // Received values are kept within the range the meters show; the floor is the
    // engine's -100 dB ("-Inf").
    static constexpr float kMaxReceivedDb = 100.0f;

    CustomLevelMeterSource() = default;
    ~CustomLevelMeterSource() override = default;

    // Applies one received value group of one channel. The elapsed time is the metered
    // block's duration, accepted and not used. A channel outside 0..63 or a meter type
    // that is not one bit of the mask changes nothing but the sample clock. NaN reads as
    // the floor and infinite or huge values are clamped, so no value is ever stored as NaN.
    // Allocates nothing and takes no lock.
    virtual void setLevels(float elapsedSeconds, int channel, float level, float peak,
                           unsigned long long meterType);

    // Levels and peaks of all 64 channels back to -100 dB and their clip flags off (for a
    // system that has stopped sending).
    void resetAllChannels();

    // Resets every channel once its last received value is more than a second old at the
    // given wall-clock time; once per spell without values, so a source that stays stale is
    // not repainted again. True when it reset. Only received values count: the sample clock
    // is no arrival time for a source metered here with process (demo mode, the audio
    // interface), which advances it by its sample counts; such a source is never stale.
    // Message thread.
    bool resetIfStale(int64_t wallClockMs);

    // The wall clock, in samples of this source's rate.
    int64_t wallClockSamples() const;

    // A received dB value within -100 .. kMaxReceivedDb; NaN gives -100.
    static float clampReceived(float db);

    CustomLevelMeterSource(const CustomLevelMeterSource&) = delete;
    CustomLevelMeterSource& operator=(const CustomLevelMeterSource&) = delete;

private:
    static constexpr int64_t kNeverReceived = INT64_MIN;
    static constexpr int64_t kStaleAfterMs = 1000;

    int64_t wallClockSamples(int64_t wallClockMs) const;

    // Wall-clock time of the last setLevels call.
    int64_t receivedAtMs_ = kNeverReceived;
    // The arrival time of the last value when the source was last reset as stale.
    int64_t resetForMs_ = kNeverReceived;
};
