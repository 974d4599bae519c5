#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// A made-up signal for demo mode: a sine whose per-channel amplitudes climb by 0.01 a tick
// (back to 0 on reaching 1) for a random number of ticks, then rest as long.
class SineWaveGenerator
{
public:
    static constexpr int kBlockSize = 1024;

    SineWaveGenerator(int numChannels, float frequency);
    virtual ~SineWaveGenerator() = default;

    // One 30 ms tick of the amplitude pattern.
    void step();
    // Renders the next block; the phase carries on from block to block.
    const juce::AudioBuffer<float>& render();

    const std::vector<float>& getLevels() const { return levels_; }
    int getPhaseLength() const { return phaseLength_; }
    bool isHolding() const { return holding_; }
    // For tests: a chosen phase length and amplitudes.
    void setPattern(int phaseLength, std::vector<float> levels);

private:
    double frequency_;
    double sampleRate_ = 44100.0;
    double currentAngle_ = 0.0;
    double angleDelta_ = 0.0;
    std::vector<float> levels_;
    juce::AudioBuffer<float> buffer_;
    int phaseTicks_ = 0;
    int phaseLength_ = 0;
    bool holding_ = false;
    juce::Random random_;
};
