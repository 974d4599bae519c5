/*
 * Produces a sine with changing channel amplitudes: step() moves the amplitudes on, and render()
 * fills a block with the current ones. The two share only levels_, so rendering does not advance
 * the pattern.
 */
#include "bridge/app/SineWaveGenerator.h"

#include <cmath>

SineWaveGenerator::SineWaveGenerator(int numChannels, float frequency)
    : frequency_(frequency), buffer_(numChannels, kBlockSize)
{
    random_.setSeedRandomly();
    for (int channel = 0; channel < numChannels; ++channel)
        levels_.push_back(random_.nextFloat());
    // Gives 0 to 299 ticks, at most about 9 s at 30 ms a tick.
    phaseLength_ = static_cast<int>(random_.nextFloat() * 300.0f);
}

void SineWaveGenerator::setPattern(int phaseLength, std::vector<float> levels)
{
    phaseLength_ = phaseLength;
    levels_ = std::move(levels);
    // One level per channel, as render() indexes by channel; channels without a given level are
    // silent.
    levels_.resize(static_cast<size_t>(buffer_.getNumChannels()), 0.0f);
    phaseTicks_ = 0;
    holding_ = false;
}

void SineWaveGenerator::step()
{
    // The count before this call. With a phase length of 3, three calls raise the levels and the
    // fourth only switches to holding.
    const int ticks = phaseTicks_++;
    if (!holding_)
    {
        if (ticks < phaseLength_)
        {
            for (auto& level : levels_)
            {
                level = static_cast<float>(static_cast<double>(level) + 0.01);
                if (level >= 1.0f)
                    level = 0.0f;
            }
        }
        else
        {
            holding_ = true;
            phaseTicks_ = 0;
        }
    }
    else if (ticks >= phaseLength_)
    {
        holding_ = false;
        phaseTicks_ = 0;
    }
}

const juce::AudioBuffer<float>& SineWaveGenerator::render()
{
    // Worked out on the first render and then kept.
    if (angleDelta_ == 0.0)
        angleDelta_ = juce::MathConstants<double>::twoPi / (sampleRate_ / frequency_);
    const int channels = buffer_.getNumChannels();
    for (int sample = 0; sample < kBlockSize; ++sample)
        for (int channel = channels; --channel >= 0;)
        {
            buffer_.setSample(channel, sample,
                              static_cast<float>(std::sin(currentAngle_)) *
                                  levels_[static_cast<size_t>(channel)]);
            currentAngle_ += angleDelta_;
        }
    return buffer_;
}
