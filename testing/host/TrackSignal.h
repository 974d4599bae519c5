#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The test signal a track of the track host plays, rendered in real time on the host's audio
// thread (no allocation, no lock).
struct TrackSignalKind
{
    enum Value
    {
        kKick,      // a kick-like burst twice a second: a falling tone that dies away
        kSine,      // a steady sine of `levelDb` at `frequency`
        kPinkNoise, // pink noise, `levelDb` setting its gain
        kClipping,  // a sine of `levelDb` that, every 1.5 s, swells past full scale for 80 ms
        kSilence,
    };
};

// What the sample-peak meter, the bridge's reading of the plug-in's, should show on a signal.
struct MeterExpectation
{
    bool steady = true;     // the reading holds still at `level`: the level now is compared
    float level = -100.0f;  // steady: the level; otherwise the loudest reading of a few seconds
    float tolerance = 0.1f; // dB either way
    bool clips = false;     // the clip lamp lights
    std::string kind;       // "bursts", "noise", "clips" or empty (steady)

    // In words: "-12.0 dB", "-100 (silent)", "bursts to about -4.6 dB", ...
    std::string describe() const;
    bool matches(float now, float loudest, bool clipped) const;
};

struct TrackSignalSpec
{
    TrackSignalKind::Value kind = TrackSignalKind::kSilence;
    double frequency = 1000.0;
    float levelDb = -100.0f;

    // Whether a sample-peak meter holds still on it, and then at which level.
    bool isSteady() const { return kind == TrackSignalKind::kSine || kind == TrackSignalKind::kSilence; }
    float steadyPeakDb() const { return kind == TrackSignalKind::kSilence ? -100.0f : levelDb; }
    // What the sample-peak meter should read on the signal at this rate and block size: the
    // signal metered as the plug-in meters it (its sample-peak ballistics rise with a 0.1 s
    // attack, so a short burst reads well under its own peak).
    MeterExpectation expectedReading(double sampleRate = 48000.0, int blockSize = 512) const;
};

class TrackSignal
{
public:
    TrackSignal(const TrackSignalSpec& spec, double sampleRate, uint32_t seed);

    // Fills every channel with the same signal.
    void render(float* const* channels, int numChannels, int numSamples);

    // From any thread: from the next block on, a steady 1 kHz sine of this level replaces the
    // track's own signal; kNoStep gives it back.
    static constexpr float kNoStep = 1000.0f;
    void setStep(float levelDb) { step_.store(levelDb); }

private:
    float nextSample();
    float nextWhite();

    TrackSignalSpec spec_;
    double sampleRate_;
    double phase_ = 0.0;
    int64_t position_ = 0;
    uint32_t noise_;
    float pink_[3] = {0.0f, 0.0f, 0.0f};
    float gain_;
    std::atomic<float> step_{kNoStep};
    double stepPhase_ = 0.0;
};
