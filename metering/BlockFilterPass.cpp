/*
 * Runs a channel's block through any mix of four serial chains in one loop, the mix being picked
 * once per block from a table of sixteen instantiations. The run method copies the filters' stored
 * state into a Chains value, the chosen runner advances that value, and finishBlock of each
 * enabled filter then takes the end values. The runners see the channel state as const, so the
 * filters' running values have to travel through Chains.
 */
#include "metering/BlockFilterPass.h"

namespace
{
struct Chains
{
    float d1, d2, dm;
    float v1, v2, vm;
    float env, pm;
    float sum;
};

// One instantiation per combination, so the loop carries no tests of its own.
template <bool kDorrough, bool kVU, bool kPPM, bool kSquares>
void runChains(const ChannelMeterState& state, const float* x, int numSamples, Chains& result)
{
    // A local copy: through the reference the compiler would store every step's values
    // back to memory, in case the filter reads below alias them.
    Chains c = result;
    constexpr int kStep = TwoStageLevelFilter::kStepSamples;
    constexpr int kGroup = PPMMeterFilter::kGroupSamples;
    static_assert(kStep == 2 * kGroup, "one filter step covers two envelope groups");

    const float attack = state.ppmFilter.attackCoefficient;
    const float decay = state.ppmFilter.decayFactor;

    const int numSteps = numSamples / kStep;
    for (int s = 0; s < numSteps; ++s)
    {
        const float* b = x + s * kStep;
        if constexpr (kDorrough)
            state.dorroughFilter.step(b, c.d1, c.d2, c.dm);
        if constexpr (kVU)
            state.vuFilter.step(b, c.v1, c.v2, c.vm);
        if constexpr (kPPM)
        {
            PPMMeterFilter::group(b, c.env, attack, decay, c.pm);
            PPMMeterFilter::group(b + kGroup, c.env, attack, decay, c.pm);
        }
        if constexpr (kSquares)
            for (int i = 0; i < kStep; ++i)
                c.sum += b[i] * b[i];
    }

    // A whole step is two groups, so the remainder is shorter than kStep and holds at most one
    // more envelope group. The Dorrough and VU chains skip this tail, while the sum of squares
    // takes every sample.
    const int done = numSteps * kStep;
    if constexpr (kPPM)
        if (numSamples - done >= kGroup)
            PPMMeterFilter::group(x + done, c.env, attack, decay, c.pm);
    if constexpr (kSquares)
        for (int i = done; i < numSamples; ++i)
            c.sum += x[i] * x[i];
    result = c;
}

using ChainRunner = void (*)(const ChannelMeterState&, const float*, int, Chains&);

// The bit order must match the index built in run: 1 Dorrough, 2 VU, 4 PPM, 8 squares. Index 5
// therefore runs Dorrough and PPM only.
template <int kIndex> constexpr ChainRunner runnerFor()
{
    return &runChains<(kIndex & 1) != 0, (kIndex & 2) != 0, (kIndex & 4) != 0, (kIndex & 8) != 0>;
}

constexpr ChainRunner kRunners[16] = {
    runnerFor<0>(),  runnerFor<1>(),  runnerFor<2>(),  runnerFor<3>(),  runnerFor<4>(),  runnerFor<5>(),
    runnerFor<6>(),  runnerFor<7>(),  runnerFor<8>(),  runnerFor<9>(),  runnerFor<10>(), runnerFor<11>(),
    runnerFor<12>(), runnerFor<13>(), runnerFor<14>(), runnerFor<15>(),
};
} // namespace

void BlockFilterPass::run(ChannelMeterState& state, const float* samples, int numSamples, float blockPeakDb)
{
    const int count = (samples != nullptr && numSamples > 0) ? numSamples : 0;
    Chains c{state.dorroughFilter.stage1,
             state.dorroughFilter.stage2,
             0.0f,
             state.vuFilter.stage1,
             state.vuFilter.stage2,
             0.0f,
             state.ppmFilter.envelope,
             0.0f,
             0.0f};

    const int index = (dorrough ? 1 : 0) | (vu ? 2 : 0) | (ppm ? 4 : 0) | (sumOfSquares ? 8 : 0);
    if (count > 0)
        kRunners[index](state, samples, count, c);

    // Same condition as numSteps > 0 in runChains: a shorter block leaves the two-stage chains at
    // their loaded values and dm and vm at 0.
    const bool ranAnyStep = count >= TwoStageLevelFilter::kStepSamples;
    if (dorrough)
        dorroughLevelDb = state.dorroughFilter.finishBlock(c.d1, c.d2, c.dm, ranAnyStep, blockPeakDb);
    if (vu)
        vuLevelDb = state.vuFilter.finishBlock(c.v1, c.v2, c.vm, ranAnyStep, blockPeakDb);
    if (ppm)
        ppmRenewed = state.ppmFilter.finishBlock(numSamples, c.env, c.pm, blockPeakDb, ppmLevelDb);
    // Stored without a test: with sumOfSquares off, c.sum is still its initial 0.
    squares = c.sum;
}
