/*
 * Feeds every block of device input to the registered level sources and silences the outputs. The
 * message thread changes the registered list by building a new one and swapping it in under lock_,
 * which the callback holds while it meters. As a device starts, a table is filled that says which
 * callback buffer carries each of the first eight inputs, and metering reads through that table.
 * Sources are held as plain pointers and never deleted here, so a source must be removed before
 * its owner destroys it.
 */
#include "bridge/audiodevice/AudioDeviceSource.h"

#include <algorithm>

#include "foundation/ThreadChecks.h"
#include "metering/LevelMeterSource.h"

AudioDeviceSource::AudioDeviceSource() : levelMeterSources_(std::make_unique<SourceList>()) {}

AudioDeviceSource::~AudioDeviceSource() = default;

void AudioDeviceSource::audioDeviceIOCallbackWithContext(const float* const* inputChannelData,
                                                         int numInputChannels,
                                                         float* const* outputChannelData,
                                                         int numOutputChannels, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (enabled_ && numInputChannels > 0 && inputChannelData != nullptr && numSamples > 0)
        {
            for (LevelMeterSource* source : *levelMeterSources_)
                if (!source->channelMap.empty())
                    meterBlock(*source, inputChannelData, numInputChannels, numSamples);
        }
    }

    // Reached whether or not metering ran: an output buffer may hold leftover samples, and the
    // device would play them if they were not cleared.
    if (outputChannelData == nullptr || numSamples <= 0)
        return;
    for (int output = 0; output < numOutputChannels; ++output)
        if (outputChannelData[output] != nullptr)
            juce::FloatVectorOperations::clear(outputChannelData[output], numSamples);
}

void AudioDeviceSource::meterBlock(LevelMeterSource& source, const float* const* inputs, int numInputs,
                                   int numSamples) const
{
    // Each source reads the device's buffers in place and ignores the inputs that are not in
    // its channel map. A live input is always "playing".
    if (!deviceInputsKnown_)
    {
        // Without a table the buffer index itself serves as the input number.
        for (int input = 0; input < numInputs; ++input)
            source.process(inputs[input], input, numSamples, true, true);
        return;
    }
    for (int input = 0; input < kMeteredInputs; ++input)
    {
        // With device inputs 0, 2 and 3 active the table starts 0, -1, 1, 2: input 2 reads
        // inputs[1], and input 1 falls through to the silence below.
        const int buffer = bufferOfInput_[static_cast<size_t>(input)];
        if (buffer >= 0 && buffer < numInputs)
        {
            source.process(inputs[buffer], input, numSamples, true, true);
            continue;
        }
        // The silence goes in pieces of at most 1024 samples, so a block of 2500 becomes 1024,
        // 1024 and 452. The source is given as many samples for this input as for a live one.
        for (int done = 0; done < numSamples; done += kSilenceSamples)
            source.process(silence_.data(), input, std::min(kSilenceSamples, numSamples - done), true, true);
    }
}

void AudioDeviceSource::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    sampleRate_.store(device != nullptr ? device->getCurrentSampleRate() : 0.0);
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared first so that no entry of an earlier device survives. With a null device the table
    // is not consulted, because deviceInputsKnown_ is false.
    bufferOfInput_.fill(-1);
    deviceInputsKnown_ = device != nullptr;
    if (device == nullptr)
        return;
    const auto active = device->getActiveInputChannels();
    int buffer = 0;
    // The callback receives buffers for active channels only, packed in ascending order, so the
    // buffer number rises by one per set bit and not per channel. findNextSetBit gives -1 after
    // the last one, which ends the loop.
    for (int input = active.findNextSetBit(0); input >= 0; input = active.findNextSetBit(input + 1), ++buffer)
        if (input < kMeteredInputs)
            bufferOfInput_[static_cast<size_t>(input)] = buffer;
}

void AudioDeviceSource::audioDeviceStopped()
{
    sampleRate_.store(0.0);
}

bool AudioDeviceSource::addLevelMeterSource(LevelMeterSource* source)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (source == nullptr)
        return false;
    // Only the message thread replaces the list, so reading it here needs no lock.
    const SourceList& current = *levelMeterSources_;
    if (std::find(current.begin(), current.end(), source) != current.end())
        return false;
    auto next = std::make_unique<SourceList>(current);
    next->push_back(source);
    replaceList(std::move(next));
    return true;
}

bool AudioDeviceSource::removeLevelMeterSource(LevelMeterSource* source)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    const SourceList& current = *levelMeterSources_;
    const auto it = std::find(current.begin(), current.end(), source);
    if (it == current.end())
        return false;
    auto next = std::make_unique<SourceList>(current);
    // The iterator belongs to the current list, so its offset is used to find the same element in
    // the copy.
    next->erase(next->begin() + (it - current.begin()));
    replaceList(std::move(next));
    return true;
}

std::vector<LevelMeterSource*> AudioDeviceSource::getLevelMeterSources() const
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    return *levelMeterSources_;
}

void AudioDeviceSource::resetSourcesToFloor()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // The lock keeps a device that starts again meanwhile out of the sources.
    std::lock_guard<std::mutex> guard(lock_);
    for (LevelMeterSource* source : *levelMeterSources_)
        source->resetToFloor();
}

void AudioDeviceSource::setEnabled(bool enabled)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Taking the lock waits for a block in progress, so once a call with false returns, no source
    // is being metered.
    enabled_ = enabled;
}

bool AudioDeviceSource::isEnabled() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_;
}

void AudioDeviceSource::replaceList(std::unique_ptr<SourceList> next)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        levelMeterSources_.swap(next);
    }
    // `next` now holds the old list, freed here outside the lock.
}
