/*
 * Delays each channel through its own ring, all rings lying end to end in one buffer; prepare()
 * must size them before pushPop() runs.
 */
#include "plugin/MeteringDelay.h"

#include <algorithm>

void MeteringDelay::prepare(int numChannels, int maxDelay)
{
    numChannels_ = std::max(0, numChannels);
    size_ = std::max(4, std::clamp(maxDelay, 0, kMaxDelay) + 2);
    samples_.assign(static_cast<size_t>(numChannels_) * static_cast<size_t>(size_), 0.0f);
    writeIndex_.assign(static_cast<size_t>(numChannels_), 0);
    setDelay(delay_);
}

void MeteringDelay::setDelay(int delaySamples)
{
    delay_ = std::clamp(delaySamples, 0, size_ - 2);
}

void MeteringDelay::reset()
{
    std::fill(samples_.begin(), samples_.end(), 0.0f);
    std::fill(writeIndex_.begin(), writeIndex_.end(), 0);
}

float MeteringDelay::pushPop(int channel, float sample)
{
    float* ring = samples_.data() + static_cast<size_t>(channel) * static_cast<size_t>(size_);
    int& write = writeIndex_[static_cast<size_t>(channel)];
    ring[write] = sample;
    // Relies on the sample already being stored, so delay 0 returns it at once. At size 4, write 0
    // and delay 1, -1 wraps to 3.
    int read = write - delay_;
    if (read < 0)
        read += size_;
    const float out = ring[read];
    write = (write + 1) % size_;
    return out;
}
