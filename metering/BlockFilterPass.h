#pragma once

#include "metering/ChannelMeterState.h"

// Runs the per-sample work of one block for one channel - the Dorrough and VU filters, the
// PPM envelope and the sum of squares for RMS - in a single pass over the samples. Each
// of these is a serial chain (every sample depends on the previous result), so run one
// after another they cost the sum of their latencies; interleaved in one loop the CPU
// overlaps them. Each chain does exactly the arithmetic of its own processBlock, so the
// results are the same bit for bit.
struct BlockFilterPass
{
    bool dorrough = false;
    bool vu = false;
    bool ppm = false;
    bool sumOfSquares = false;

    // Results, valid for the parts that were enabled.
    float dorroughLevelDb = -100.0f;
    float vuLevelDb = -100.0f;
    bool ppmRenewed = false;
    float ppmLevelDb = -100.0f;
    float squares = 0.0f;

    // `samples` may be null only when numSamples is 0.
    void run(ChannelMeterState& state, const float* samples, int numSamples, float blockPeakDb);
};
