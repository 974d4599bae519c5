#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "metering/AudioChannelSetFormat.h"
#include "metering/ChannelMeterState.h"
#include "metering/MeterDataFrame.h"

// The store of meter values for one metered object: up to 64 channels, each with a level,
// a held peak and a clip flag in dB for every family of meter types in the channel's mask,
// each family with ballistics, hold and clip state of its own.
//
// Threads: one thread meters a source at a time through `process` (an audio thread, never
// allocating or locking); display timers read the getters concurrently through atomics.
// Owners change settings, the channel map and the channel set only where no other thread
// can be inside `process`.
class LevelMeterSource
{
public:
    static constexpr int kMaxChannels = 64;

    LevelMeterSource();
    virtual ~LevelMeterSource();

    // Stores the count (any value) and copies the rate and hold times into all 64 records;
    // ORs the source's mask into every record's mask (bits are added, never removed).
    virtual void setNumChannels(unsigned int n);
    virtual int getNumPlugins() const;
    // Level, peak (dB) and clip of a channel as the meter type shows them; -100 dB and false
    // outside 0..numChannels-1. A type without a type bit reads the first family the
    // channel meters. The clear operations act on every family.
    virtual float getLevel(int channel, unsigned long long meterType) const;
    virtual float getPeak(int channel, unsigned long long meterType) const;
    virtual bool getClip(int channel, unsigned long long meterType) const;
    virtual void clearClip(int channel);
    virtual void clearAllClips();
    virtual void clearPeak(int channel);
    virtual void clearAllPeaks();
    virtual unsigned int getNumChannels() const;
    virtual void setChannelFormat(const AudioChannelSetFormat& format);
    virtual AudioChannelSetFormat getChannelFormat() const;

    // Meters one block of one input channel. Channel 0 advances the sample clock, so
    // callers run it once per block, normally first.
    void process(const float* samples, int channel, int numSamples, bool useClipThreshold, bool playing);

    // Puts every channel at the floor: level and peak at -100 dB, no clip, no hold, the
    // ballistics started afresh (the next block rises from silence, not from the last level).
    // For a source whose input has gone (its device stopped): only where no thread can be
    // inside `process`.
    void resetToFloor();

    // Store a setting in the source and in all 64 records at once; nothing else changes.
    void setPeakHoldSamples(uint64_t samples);
    void setClipHoldSamples(uint64_t samples);
    // Replaces (does not OR) the meter-type mask of the source and of every record.
    void setBallisticsType(uint64_t meterTypeMask);

    // The plug-in's per-block copy of this source's values; the source never touches it.
    MeterDataFrame meterFrame;

    // Told on the message thread when a writer there has changed a channel's values (the
    // bridge's received levels), so that a meter polling a still source slowly looks again at
    // its full rate. A source metered on an audio thread never tells: its meters poll it.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void levelSourceChanged(LevelMeterSource& source) = 0;
    };
    // Message thread only.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

protected:
    unsigned int numChannels = 0;

public:
    ChannelMeterState channels[kMaxChannels];

    // Settings: owners set these directly, then call setNumChannels.
    int sampleRate = 48000;
    int blockSize = 1024;
    uint64_t peakHoldSamples = 500;
    uint64_t clipHoldSamples = 500;
    int lastNumSamples = 0;
    uint64_t meterTypes = 0;
    // Samples metered on channel 0 so far; hold deadlines live on this clock.
    std::atomic<uint64_t> sampleClock{0};
    // (input channel index, channel type): when not empty, picks the record of each input.
    std::vector<std::pair<int, juce::AudioChannelSet::ChannelType>> channelMap;

protected:
    juce::AudioChannelSet channelSet;
    AudioChannelSetFormat channelFormat = kFormat_Unknown;

    // True for a channel whose values the getters and clear operations may touch.
    bool isInRange(int channel) const;
    // The values a getter reads for a channel in range.
    const MeterTypeValues& valuesOf(int channel, unsigned long long meterType) const;
    // Message thread only: never from process().
    void tellListeners();

private:
    // The record that an input channel writes, or -1 when the block is not metered.
    int findRecordIndex(int channel) const;

    std::vector<Listener*> listeners_;

    JUCE_DECLARE_WEAK_REFERENCEABLE(LevelMeterSource)
};
