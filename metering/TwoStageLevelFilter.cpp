#include "metering/TwoStageLevelFilter.h"

#include <cmath>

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
    if (!(fs > 0.0f) || !std::isfinite(fs))
        return;
    coefficient = coefficientPerSecond_ / fs;
}

float TwoStageLevelFilter::processBlock(const float* samples, int numSamples, float blockPeakDb)
{
    const int numSteps = (samples != nullptr && numSamples > 0) ? numSamples / kStepSamples : 0;
    float s1 = stage1;
    float s2 = stage2;
    float m = 0.0f;
    for (int i = 0; i < numSteps; ++i)
        step(samples + i * kStepSamples, s1, s2, coefficient, m);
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

    if (blockPeakDb < kSilenceDb && level < kSilenceDb)
    {
        stage1 = 0.0f;
        stage2 = 0.0f;
        level = blockPeakDb;
    }

    lastLevelDb_ = level;
    return level;
}
