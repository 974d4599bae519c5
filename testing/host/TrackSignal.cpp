/*
 * Generates test audio sample by sample and predicts what a sample-peak meter will read on it. The
 * prediction for an unsteady signal runs a TrackSignal of its own through a meter source, so it
 * follows the same generator that plays, and matches then compares it with a real reading. Phase,
 * position and noise state carry over from block to block without a lock, so one thread at a time
 * may render an instance; only the step level may be set from elsewhere.
 */
#include "testing/host/TrackSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"

namespace
{
constexpr double kTwoPi = 6.283185307179586;

float gainOf(float db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

// The kick: a tone falling from 170 Hz to 50 Hz within some 30 ms, dying away in ~120 ms.
constexpr double kKickPeriod = 0.5;
// The kick ignores levelDb; this amplitude is about -0.9 dB.
constexpr float kKickAmplitude = 0.9f;
// The clipping track's swell.
constexpr double kSwellPeriod = 1.5;
constexpr double kSwellLength = 0.08;
// At -3 dB the sine peaks at 0.708, and 0.708 * 1.6 = 1.13 passes full scale. A track below about
// -4.1 dB would not clip.
constexpr float kSwellGain = 1.6f;
} // namespace

std::string MeterExpectation::describe() const
{
    char text[96];
    if (kind == "bursts")
        std::snprintf(text, sizeof(text), "bursts to about %.1f dB", static_cast<double>(level));
    else if (kind == "noise")
        std::snprintf(text, sizeof(text), "noise, loudest about %.1f dB", static_cast<double>(level));
    else if (kind == "clips")
        std::snprintf(text, sizeof(text), "loudest about %.1f dB, clips every %.1f s",
                      static_cast<double>(level), kSwellPeriod);
    else if (level <= -100.0f)
        std::snprintf(text, sizeof(text), "-100 (silent)");
    else
        std::snprintf(text, sizeof(text), "%.1f dB", static_cast<double>(level));
    return text;
}

bool MeterExpectation::matches(float now, float loudest, bool clipped) const
{
    // The clip lamp must agree both ways: a clip on a signal that should not clip fails even when
    // the level fits.
    const float read = steady ? now : loudest;
    return std::abs(read - level) <= tolerance && clipped == clips;
}

MeterExpectation TrackSignalSpec::expectedReading(double sampleRate, int blockSize) const
{
    MeterExpectation expected;
    // Steady signals need no metering: their level is known, and the default tolerance of 0.1 dB
    // and no clip stand.
    if (isSteady())
    {
        expected.level = steadyPeakDb();
        return expected;
    }
    // Metered as the plug-in meters it; the first two seconds let the reading settle.
    TrackSignal signal(*this, sampleRate, 1);
    // One channel is enough, since render writes the same samples to every channel.
    LevelMeterSource source;
    source.sampleRate = static_cast<int>(sampleRate);
    source.blockSize = blockSize;
    source.setBallisticsType(MeterTypes::kSamplePeak);
    source.setNumChannels(1);
    std::vector<float> block(static_cast<size_t>(blockSize));
    float* channels[] = {block.data()};
    float loudest = -100.0f;
    // At 48 kHz and 512 samples this is 562 blocks. Those below index 188 only settle the meter;
    // the four seconds left hold the swells at 3.0 and 4.5 s.
    const auto blocks = static_cast<int>(6.0 * sampleRate / blockSize);
    for (int i = 0; i < blocks; ++i)
    {
        signal.render(channels, 1, blockSize);
        source.process(block.data(), 0, blockSize, false, true);
        if (i * blockSize < 2.0 * sampleRate)
            continue;
        loudest = std::max(loudest, source.getLevel(0, MeterTypes::kSamplePeak));
        expected.clips = expected.clips || source.getClip(0, MeterTypes::kSamplePeak);
    }
    expected.steady = false;
    expected.level = loudest;
    // Noise of another seed peaks elsewhere; a reading sampled now and then may miss the top
    // of a burst by a little.
    expected.tolerance = kind == TrackSignalKind::kPinkNoise ? 3.0f : 1.0f;
    // Sine and silence have returned above, so the last case is the clipping signal.
    expected.kind = kind == TrackSignalKind::kKick        ? "bursts"
                    : kind == TrackSignalKind::kPinkNoise ? "noise"
                                                          : "clips";
    return expected;
}

// A seed of 0 is replaced by 1, because xorshift never leaves zero and the noise would be a
// constant.
TrackSignal::TrackSignal(const TrackSignalSpec& spec, double sampleRate, uint32_t seed)
    : spec_(spec), sampleRate_(sampleRate), noise_(seed != 0 ? seed : 1u), gain_(gainOf(spec.levelDb))
{
}

float TrackSignal::nextWhite()
{
    // xorshift32: a uniform value in [-1, 1).
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    return static_cast<float>(noise_) / 2147483648.0f - 1.0f;
}

float TrackSignal::nextSample()
{
    const double t = static_cast<double>(position_) / sampleRate_;
    ++position_;
    switch (spec_.kind)
    {
    case TrackSignalKind::kKick:
    {
        const double since = std::fmod(t, kKickPeriod);
        // True on the first sample of each period: every hit starts from the same phase and sounds
        // alike.
        if (since < 1.0 / sampleRate_)
            phase_ = 0.0;
        // 170 Hz at the start, about 94 Hz after 30 ms and 54 Hz after 100 ms. The phase is summed
        // step by step because the frequency changes with each sample.
        const double frequency = 50.0 + 120.0 * std::exp(-since / 0.03);
        phase_ += kTwoPi * frequency / sampleRate_;
        return kKickAmplitude * static_cast<float>(std::exp(-since / 0.12) * std::sin(phase_));
    }
    case TrackSignalKind::kSine:
    {
        const auto value = gain_ * static_cast<float>(std::sin(phase_));
        // Wrapped to one turn so that the phase keeps its precision however long the track plays.
        phase_ = std::fmod(phase_ + kTwoPi * spec_.frequency / sampleRate_, kTwoPi);
        return value;
    }
    case TrackSignalKind::kPinkNoise:
    {
        const float white = nextWhite();
        // Three low-pass filters with different corners share one white input; their sum
        // approximates pink noise's fall of 3 dB per octave.
        pink_[0] = 0.99765f * pink_[0] + white * 0.0990460f;
        pink_[1] = 0.96300f * pink_[1] + white * 0.2965164f;
        pink_[2] = 0.57000f * pink_[2] + white * 1.0526913f;
        return gain_ * (pink_[0] + pink_[1] + pink_[2] + white * 0.1848f) * 0.1f;
    }
    case TrackSignalKind::kClipping:
    {
        // At 48 kHz the first 3840 of every 72000 samples are louder; the phase runs on, so only
        // the gain jumps.
        const bool swelling = std::fmod(t, kSwellPeriod) < kSwellLength;
        const auto value = gain_ * (swelling ? kSwellGain : 1.0f) * static_cast<float>(std::sin(phase_));
        phase_ = std::fmod(phase_ + kTwoPi * spec_.frequency / sampleRate_, kTwoPi);
        return value;
    }
    case TrackSignalKind::kSilence:
        break;
    }
    return 0.0f;
}

void TrackSignal::render(float* const* channels, int numChannels, int numSamples)
{
    // Read once per call, so a block is wholly the step sine or wholly the track's own signal.
    const float step = step_.load();
    for (int i = 0; i < numSamples; ++i)
    {
        float value = 0.0f;
        if (step != kNoStep)
        {
            // Time moves on under a step, so kicks and swells keep their beat when the own signal
            // returns. stepPhase_ also carries on, so a new level changes the gain without
            // breaking the sine's phase.
            ++position_;
            value = gainOf(step) * static_cast<float>(std::sin(stepPhase_));
            stepPhase_ = std::fmod(stepPhase_ + kTwoPi * 1000.0 / sampleRate_, kTwoPi);
        }
        else
            value = nextSample();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = value;
    }
}
