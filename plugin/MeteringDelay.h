#pragma once

#include <vector>

// A whole-sample delay per channel for the metered copy of the audio (the metering
// offset). Storage is sized in prepare() on a non-audio thread; pushPop() only moves
// samples through the ring.
class MeteringDelay
{
public:
    // The longest delay served: two seconds at 192 kHz (the highest rate Pro Tools runs
    // at), 1.5 MB per channel. The offset lines the meters up with a later or earlier
    // picture of the same audio; more than that is no alignment but a broken value, and
    // would take the host's memory with it.
    static constexpr int kMaxDelay = 2 * 192000;

    // Total ring size is maxDelay (limited to 0..kMaxDelay) + 2 samples, at least 4, per channel.
    void prepare(int numChannels, int maxDelay);
    // Limited to the ring size - 2.
    void setDelay(int delaySamples);
    int getDelay() const { return delay_; }
    int getNumChannels() const { return numChannels_; }
    void reset();

    // Pushes one sample into the channel and returns the sample from delay samples ago
    // (0 before that much has been pushed since reset). The channel must be below
    // getNumChannels().
    float pushPop(int channel, float sample);

private:
    int numChannels_ = 0;
    int size_ = 4;
    int delay_ = 0;
    std::vector<float> samples_;
    std::vector<int> writeIndex_;
};
