#pragma once

#include <atomic>
#include <cstdint>

#include "metering/DorroughMeterFilter.h"
#include "metering/DorroughMeterPeakBallistics.h"
#include "metering/InstantMeterBallistics.h"
#include "metering/KMeterMeterBallistics.h"
#include "metering/PPMMeterFilter.h"
#include "metering/PTLinearMeterBallistics.h"
#include "metering/PTRMSMeterBallistics.h"
#include "metering/PTSamplePeakMeterBallistics.h"
#include "metering/VUMeterFilter.h"

// The meter values and the per-channel processing state of one channel of a level source.
// `level`, `peak`, `clip` and the two deadlines are read by display timers while the
// metering thread writes them, hence atomics; everything else belongs to the metering thread.
struct ChannelMeterState
{
    // Copies of the source's settings, made by LevelMeterSource::setNumChannels.
    int sampleRate = 48000;
    uint64_t peakHoldSamples = 500;
    uint64_t clipHoldSamples = 500;
    uint64_t meterTypes = 0;
    // The rate the filters' coefficients were last made for; 0 before the first.
    int filtersSampleRate = 0;

    std::atomic<float> level{-100.0f};
    std::atomic<float> peak{-100.0f};
    std::atomic<bool> clip{false};
    // Sample-clock values up to which the peak and the clip flag are held.
    std::atomic<uint64_t> peakHoldUntil{0};
    std::atomic<uint64_t> clipHoldUntil{0};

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
