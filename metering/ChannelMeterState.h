#pragma once

#include <atomic>
#include <cstdint>

#include "metering/DorroughMeterFilter.h"
#include "metering/DorroughMeterPeakBallistics.h"
#include "metering/InstantMeterBallistics.h"
#include "metering/KMeterMeterBallistics.h"
#include "metering/MeterTypes.h"
#include "metering/PPMMeterFilter.h"
#include "metering/PTLinearMeterBallistics.h"
#include "metering/PTRMSMeterBallistics.h"
#include "metering/PTSamplePeakMeterBallistics.h"
#include "metering/VUMeterFilter.h"

// What one family of meter types shows on one channel: its level, its held peak and its clip
// flag, with the sample-clock values up to which the peak and the flag are held. Read by
// display timers while the metering thread writes them, hence atomics.
struct MeterTypeValues
{
    std::atomic<float> level{-100.0f};
    std::atomic<float> peak{-100.0f};
    std::atomic<bool> clip{false};
    std::atomic<uint64_t> peakHoldUntil{0};
    std::atomic<uint64_t> clipHoldUntil{0};
};

// The meter values and the per-channel processing state of one channel of a level source.
// Every family of meter types (MeterTypes::kGroupMasks) keeps values of its own, so what one
// type shows never depends on which other types are metered beside it. The ballistics and
// filters belong to the metering thread.
struct ChannelMeterState
{
    // Copies of the source's settings, made by LevelMeterSource::setNumChannels.
    int sampleRate = 48000;
    uint64_t peakHoldSamples = 500;
    uint64_t clipHoldSamples = 500;
    uint64_t meterTypes = 0;
    // The rate the filters' coefficients were last made for; 0 before the first.
    int filtersSampleRate = 0;

    MeterTypeValues groups[MeterTypes::kNumGroups];

    // The values of the family of `type` (of its lowest bit when it has several); a value
    // without a type bit names the instant family.
    MeterTypeValues& values(unsigned long long type) { return groups[groupIndex(type)]; }
    const MeterTypeValues& values(unsigned long long type) const { return groups[groupIndex(type)]; }

    static int groupIndex(unsigned long long type)
    {
        const int g = MeterTypes::groupOf(type);
        return g < 0 ? 0 : g;
    }

    InstantMeterBallistics instantBallistics;
    PTSamplePeakMeterBallistics samplePeakBallistics;
    PTLinearMeterBallistics linearBallistics;
    PTRMSMeterBallistics rmsBallistics;
    DorroughMeterFilter dorroughFilter;
    DorroughMeterPeakBallistics dorroughPeakBallistics;
    KMeterMeterBallistics kMeterBallistics;
    VUMeterFilter vuFilter;
    PPMMeterFilter ppmFilter;
};
