/*
 * Follows the signal with an envelope that carries over from block to block, and turns the highest
 * envelope value of a block into dB only when that block takes the sample count past the renewal
 * limit. Both coefficients start at 0, which pins the envelope at 0, so setSampleRate must come
 * before the first block.
 */
#include "metering/PPMMeterFilter.h"

#include <cmath>

#include "metering/DSPHelpers.h"

namespace
{
constexpr float kAntiDenormal = 1.1920929e-07f;
constexpr float kSilenceDb = -99.0f;
} // namespace

void PPMMeterFilter::setSampleRate(float fs)
{
    // The negated comparison turns away NaN as well, and the previous coefficients stay.
    if (!(fs > 0.0f) || !std::isfinite(fs))
        return;
    attackCoefficient = kAttackPerSecond / fs;
    decayFactor = 1.0f - kDecayPerSecond / fs;
}

bool PPMMeterFilter::processBlock(const float* samples, int numSamples, float blockPeakDb, float& levelDb)
{
    const int numGroups = (samples != nullptr && numSamples > 0) ? numSamples / kGroupSamples : 0;
    float env = envelope;
    float m = 0.0f;
    for (int i = 0; i < numGroups; ++i)
        group(samples + i * kGroupSamples, env, attackCoefficient, decayFactor, m);
    return finishBlock(numSamples, env, m, blockPeakDb, levelDb);
}

bool PPMMeterFilter::finishBlock(int numSamples, float env, float m, float blockPeakDb, float& levelDb)
{
    if (numSamples > 0)
        sampleCounter += numSamples;

    // An infinite sample would otherwise hold the envelope at infinity for good.
    if (!std::isfinite(env))
    {
        env = 0.0f;
        m = 0.0f;
    }
    envelope = env;

    // Two blocks of 512 renew on the second, at 1024; a single block of 1024 renews at once.
    if (sampleCounter <= kRenewAfterSamples)
        return false;

    sampleCounter = 0;
    envelope += kAntiDenormal;
    float level = DSPHelpers::gainToDecibels(m * gain);
    // Both must be silent: a silent block alone leaves a still decaying envelope to finish its
    // fall.
    if (blockPeakDb < kSilenceDb && level < kSilenceDb)
    {
        envelope = 0.0f;
        level = blockPeakDb;
    }
    levelDb = level;
    return true;
}
