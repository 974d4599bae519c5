#pragma once

#include <cmath>

// The averaging level filter shared by the Dorrough and VU meters: a two-stage smoother of
// the rectified signal, run in steps of eight samples. The two meters differ only in how
// fast the stages follow (their coefficient per second of signal).
class TwoStageLevelFilter
{
public:
    // With this gain a steady full-scale sine settles at 0 dB: stage 2 settles at the mean
    // of |s| (2/pi of the amplitude) divided by 1.25.
    static constexpr float kDefaultGain = 1.9635f;
    static constexpr int kStepSamples = 8;

    // Sets `coefficient` from the sample rate; a rate that is not above 0 is ignored.
    void setSampleRate(float fs);

    // Runs the block and returns the level in dB. `blockPeakDb` (the block's sample peak)
    // is used only for the silence reset.
    float processBlock(const float* samples, int numSamples, float blockPeakDb);

    // The pieces of processBlock, for callers that run several filters in one pass over a
    // block: `step` runs one step of eight samples on copies of the stages and keeps the
    // running maximum `m`; `finishBlock` stores the stages back and yields the level.
    static inline void step(const float* x, float& s1, float& s2, float c, float& m)
    {
        const float feedback = 0.25f * s2;
        for (int i = 0; i < kStepSamples; ++i)
            s1 = s1 + (std::abs(x[i]) - feedback - s1) * c;
        s2 = s2 + (s1 - s2) * kStepSamples * c;
        m = m < s2 ? s2 : m;
    }
    float finishBlock(float s1, float s2, float m, bool ranAnyStep, float blockPeakDb);

    float stage1 = 0.0f;
    float stage2 = 0.0f;
    float coefficient = 0.0f;
    float gain = kDefaultGain;

protected:
    explicit TwoStageLevelFilter(float coefficientPerSecond);

private:
    float coefficientPerSecond_;
    // Returned for blocks too short for one step, so split host blocks never flicker to silence.
    float lastLevelDb_ = -100.0f;
};
