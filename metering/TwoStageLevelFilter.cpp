#include "metering/TwoStageLevelFilter.h"

#include <algorithm>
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
    const float c = coefficient;
    float m = 0.0f;

    for (int step = 0; step < numSteps; ++step)
    {
        const float* x = samples + step * kStepSamples;
        const float feedback = 0.25f * s2;
        for (int i = 0; i < kStepSamples; ++i)
            s1 = s1 + (std::abs(x[i]) - feedback - s1) * c;
        s2 = s2 + (s1 - s2) * kStepSamples * c;
        m = std::max(m, s2);
    }

    stage1 = s1 + kAntiDenormal;
    stage2 = s2 + kAntiDenormal;

    // A non-finite sample would otherwise poison the stages for good.
    if (!std::isfinite(stage1) || !std::isfinite(stage2))
    {
        stage1 = 0.0f;
        stage2 = 0.0f;
        m = 0.0f;
    }

    float level = numSteps > 0 ? DSPHelpers::gainToDecibels(m * gain) : lastLevelDb_;

    if (blockPeakDb < kSilenceDb && level < kSilenceDb)
    {
        stage1 = 0.0f;
        stage2 = 0.0f;
        level = blockPeakDb;
    }

    lastLevelDb_ = level;
    return level;
}
