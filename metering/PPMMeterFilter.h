#pragma once

#include <cmath>

// The PPM meters' envelope follower. It runs on every block but yields a level only once
// more than 1023 samples have passed, so the PPM reading renews at a steady pace whatever
// the host's block size.
class PPMMeterFilter
{
public:
    static constexpr int kGroupSamples = 4;
    static constexpr int kRenewAfterSamples = 1023;
    static constexpr float kAttackPerSecond = 455.0f;
    static constexpr float kDecayPerSecond = 5.4f;
    static constexpr float kDefaultGain = 1.0288f;

    // Sets the attack coefficient and decay factor; a rate that is not above 0 is ignored.
    void setSampleRate(float fs);

    // Runs the block; true when it renewed the level, which is then in levelDb.
    bool processBlock(const float* samples, int numSamples, float blockPeakDb, float& levelDb);

    // processBlock split in two, for callers that run several filters in one pass over a
    // block: `group` runs one group of four samples on a copy of the envelope and keeps the
    // running maximum `m`; `finishBlock` stores the envelope back and decides on a level.
    static inline void group(const float* x, float& env, float attack, float decay, float& m)
    {
        env *= decay;
        for (int i = 0; i < kGroupSamples; ++i)
        {
            const float magnitude = std::abs(x[i]);
            if (magnitude > env)
                env += (magnitude - env) * attack;
        }
        m = m < env ? env : m;
    }
    bool finishBlock(int numSamples, float env, float m, float blockPeakDb, float& levelDb);

    int sampleCounter = 0;
    float envelope = 0.0f;
    float attackCoefficient = 0.0f;
    float decayFactor = 0.0f;
    float gain = kDefaultGain;
};
