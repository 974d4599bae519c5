#pragma once

#include <cstdint>

// One level source's meter values for one audio block. A plain record without pointers:
// the plug-in copies it byte for byte into its frame queue, so the layout is fixed.
struct MeterDataFrame
{
    static constexpr int kMaxChannels = 64;

    uint64_t meterTypes = 0;
    uint32_t clearClipRequest = 0;
    uint32_t clearPeakRequest = 0;
    uint64_t peakHoldSamples = 500;
    uint64_t clipHoldSamples = 500;
    uint32_t playState = 0;
    int32_t blockDurationUs = 0;
    int64_t numSamples = 0;
    uint64_t messageMeterTypes = 0;
    float levelDb[kMaxChannels];
    float peakDb[kMaxChannels];
    uint32_t clip[kMaxChannels];

    MeterDataFrame()
    {
        for (int i = 0; i < kMaxChannels; ++i)
        {
            levelDb[i] = -100.0f;
            peakDb[i] = -100.0f;
            clip[i] = 0;
        }
    }
};
