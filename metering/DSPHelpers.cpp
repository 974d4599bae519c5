/*
 * Converts gains and dB values and reduces sample blocks to a peak or an energy sum.
 */
#include "metering/DSPHelpers.h"

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

float DSPHelpers::gainToDecibels(float gain)
{
    return juce::Decibels::gainToDecibels(gain, kMinusInfinityDb);
}

float DSPHelpers::absolutePeak(const float* samples, int numSamples)
{
    if (samples == nullptr || numSamples <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, numSamples);
    // A minimum of -0.8 and a maximum of 0.5 give 0.8.
    return std::max(-range.getStart(), range.getEnd());
}

float DSPHelpers::sumOfSquares(const float* samples, int numSamples)
{
    float sum = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        sum += samples[i] * samples[i];
    return sum;
}

long long DSPHelpers::roundedHundredths(float db)
{
    // -3.456 dB becomes -346 here, but -345 in truncatedHundredths.
    return std::llround(static_cast<double>(db) * 100.0);
}

long long DSPHelpers::truncatedHundredths(float db)
{
    return static_cast<long long>(static_cast<double>(db) * 100.0);
}
