/*
 * Turns a sample rate into the constants of a two-stage smoother and runs blocks of samples
 * through it to a level in dB. The constants must be set before the first block, since with the
 * defaults the stages ignore the signal. The stages and the last level carry over from block to
 * block, so one filter follows one continuous stream.
 */
#include "metering/TwoStageLevelFilter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "metering/DSPHelpers.h"

namespace
{
// Added to both stages after every block so they never sink into denormals.
constexpr float kAntiDenormal = 1.1920929e-07f;
constexpr float kSilenceDb = -99.0f;
} // namespace

TwoStageLevelFilter::TwoStageLevelFilter(float coefficientPerSecond)
    : coefficientPerSecond_(coefficientPerSecond)
{
}

void TwoStageLevelFilter::setSampleRate(float fs)
{
    // The negated test also turns away NaN, for which fs > 0 is false; the earlier constants then
    // stay in force.
    if (!(fs > 0.0f) || !std::isfinite(fs))
        return;
    coefficient = coefficientPerSecond_ / fs;

    // Worked out in double because c is tiny (12 / 48000 = 0.00025 for VU) and the rounding of 1 -
    // c would grow with the powers.
    const double c = coefficient;
    const double keep = 1.0 - c;
    double weightSum = 0.0;
    for (int i = 0; i < kStepSamples; ++i)
    {
        const double w = c * std::pow(keep, kStepSamples - 1 - i);
        stepWeights_[i] = static_cast<float>(w);
        weightSum += w;
    }
    stepWeightSum_ = static_cast<float>(weightSum);
    stepDecay_ = static_cast<float>(std::pow(keep, kStepSamples));
}

void TwoStageLevelFilter::takeRateFrom(const TwoStageLevelFilter& other)
{
    coefficient = other.coefficient;
    std::copy(std::begin(other.stepWeights_), std::end(other.stepWeights_), std::begin(stepWeights_));
    stepWeightSum_ = other.stepWeightSum_;
    stepDecay_ = other.stepDecay_;
}

float TwoStageLevelFilter::processBlock(const float* samples, int numSamples, float blockPeakDb)
{
    const int numSteps = (samples != nullptr && numSamples > 0) ? numSamples / kStepSamples : 0;
    float s1 = stage1;
    float s2 = stage2;
    float m = 0.0f;
    for (int i = 0; i < numSteps; ++i)
        step(samples + i * kStepSamples, s1, s2, m);
    return finishBlock(s1, s2, m, numSteps > 0, blockPeakDb);
}

float TwoStageLevelFilter::finishBlock(float s1, float s2, float m, bool ranAnyStep, float blockPeakDb)
{
    stage1 = s1 + kAntiDenormal;
    stage2 = s2 + kAntiDenormal;

    // A non-finite sample would otherwise poison the stages for good.
    if (!std::isfinite(stage1) || !std::isfinite(stage2))
    {
        stage1 = 0.0f;
        stage2 = 0.0f;
        m = 0.0f;
    }

    float level = ranAnyStep ? DSPHelpers::gainToDecibels(m * gain) : lastLevelDb_;

    // Both levels must be below the floor, so a tail still decaying after the input stops is not
    // cut off.
    if (blockPeakDb < kSilenceDb && level < kSilenceDb)
    {
        stage1 = 0.0f;
        stage2 = 0.0f;
        level = blockPeakDb;
    }

    lastLevelDb_ = level;
    return level;
}
