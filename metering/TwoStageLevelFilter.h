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
    // Takes the coefficients `other` has for its rate, as setSampleRate would make them for
    // that rate (the stages stay): for many channels at one rate, made once.
    void takeRateFrom(const TwoStageLevelFilter& other);

    // Runs the block and returns the level in dB. `blockPeakDb` (the block's sample peak)
    // is used only for the silence reset.
    float processBlock(const float* samples, int numSamples, float blockPeakDb);

    // processBlock split in two, for callers that run several filters in one pass over a
    // block: `step` runs one step of eight samples on copies of the stages and keeps the
    // running maximum `m`; `finishBlock` stores the stages back and yields the level.
    //
    // Stage 1 follows s1 += (|x| - f - s1) * c for each sample. Run sample by sample that
    // is a chain of three dependent operations per sample, which bounds the whole meter's
    // speed; with f fixed over a step the eight updates sum to
    //   s1 * (1-c)^8 + sum(w[i] * |x[i]|) - f * sum(w),  w[i] = c * (1-c)^(7-i),
    // whose sum over the samples does not wait for s1. The value is the same up to float
    // rounding (a relative 1e-6 at most; tests compare it with the per-sample recurrence).
    inline void step(const float* x, float& s1, float& s2, float& m) const
    {
        const float feedback = 0.25f * s2;
        // Summed as a tree, so the sum's own additions do not form one long chain either.
        float lanes[4];
        for (int i = 0; i < 4; ++i)
            lanes[i] = stepWeights_[i] * std::abs(x[i]) + stepWeights_[i + 4] * std::abs(x[i + 4]);
        const float weighted = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
        s1 = s1 * stepDecay_ + (weighted - feedback * stepWeightSum_);
        s2 = s2 + (s1 - s2) * kStepSamples * coefficient;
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
    // The closed form of one step, derived from `coefficient` (see `step`).
    float stepWeights_[kStepSamples] = {};
    float stepWeightSum_ = 0.0f;
    float stepDecay_ = 1.0f;
    // Returned for blocks too short for one step, so split host blocks never flicker to silence.
    float lastLevelDb_ = -100.0f;
};
