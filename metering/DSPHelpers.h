#pragma once

// Small numeric helpers shared by the level source, the ballistics and the meter filters.
struct DSPHelpers
{
    // The engine's floor: every level and peak is a float dB value not below this.
    static constexpr float kMinusInfinityDb = -100.0f;

    // 20*log10(gain) in single precision, floored at -100 dB; -100 for gain <= 0 and NaN.
    static float gainToDecibels(float gain);

    // The largest absolute sample value of a block (0 for an empty block).
    static float absolutePeak(const float* samples, int numSamples);

    // Sum of squares accumulated in single precision in sample order.
    static float sumOfSquares(const float* samples, int numSamples);

    // A dB value in hundredths of a dB, rounded half away from zero.
    static long long roundedHundredths(float db);

    // A dB value in hundredths of a dB, truncated toward zero.
    static long long truncatedHundredths(float db);
};
