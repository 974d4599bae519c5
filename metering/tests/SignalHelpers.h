#pragma once

#include <cmath>
#include <vector>

// Synthetic test signals.
namespace test_signals
{
// A continuous sine: `block` returns consecutive blocks of one running signal.
class Sine
{
public:
    Sine(double frequency, double sampleRate, float amplitude = 1.0f)
        : step_(2.0 * M_PI * frequency / sampleRate), amplitude_(amplitude)
    {
    }

    std::vector<float> block(int numSamples)
    {
        std::vector<float> out(static_cast<size_t>(numSamples));
        for (auto& s : out)
        {
            s = amplitude_ * static_cast<float>(std::sin(phase_));
            phase_ += step_;
        }
        return out;
    }

private:
    double step_;
    float amplitude_;
    double phase_ = 0.0;
};

inline std::vector<float> constant(int numSamples, float value)
{
    return std::vector<float>(static_cast<size_t>(numSamples), value);
}

inline std::vector<float> silence(int numSamples)
{
    return constant(numSamples, 0.0f);
}

// Silence with one sample of `value` at `position`.
inline std::vector<float> impulse(int numSamples, int position, float value)
{
    auto out = silence(numSamples);
    out[static_cast<size_t>(position)] = value;
    return out;
}

inline float dbToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}
} // namespace test_signals
