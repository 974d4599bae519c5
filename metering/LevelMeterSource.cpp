/*
 * Measures audio one channel block at a time and publishes level, peak and clip values that
 * readers fetch through the getters. For each block, process takes the sample peak, runs the
 * shared filter pass, and then lets one ChannelStep per enabled meter family update that family's
 * atomics. Holds are deadlines on a sample clock that only channel 0 advances, so the other
 * channels are stamped with the time channel 0 last set. setNumChannels has to run after a change
 * of sampleRate, since it carries the rate and the filter coefficients into the channel states.
 */
#include "metering/LevelMeterSource.h"

#include <algorithm>
#include <cmath>

#include "foundation/StartupOption.h"
#include "foundation/Trace.h"
#include "metering/BlockFilterPass.h"
#include "metering/DSPHelpers.h"
#include "metering/MeterTypes.h"

namespace
{
// dB below 0 from which a block counts as clipping when callers ask for the threshold
// (the audio-device meters, whose converters rarely deliver exactly full scale).
StartupOptionFloat sClipThreshold("ClipThreshold", 1e-05f);

// Without the threshold a block clips only above full scale.
constexpr float kFullScaleClipDb = 0.00001f;

// Hold deadlines are compared on the signed clock, like every clock value.
bool clockBefore(uint64_t a, uint64_t b)
{
    // Equal values are not "before", so a hold still applies at its deadline: with a deadline of
    // 48500 a block at 48500 is held, and one at 48501 can release it.
    return static_cast<int64_t>(a) < static_cast<int64_t>(b);
}

// Reached once for each family that is stepped, so one block can trace up to eight times.
void traceValue(float value)
{
    Singleton<Trace>::getInstance()->writeTrace(kPriority_High | kCategory_MeterMeasurements,
                                                "processClip %f", static_cast<double>(value));
}

// Applies the clip and hold rules of one family of meter types to its own values on a channel
// for the block at `now`.
class ChannelStep
{
public:
    ChannelStep(MeterTypeValues& values, const ChannelMeterState& state, uint64_t now, bool useClipThreshold)
        : values_(values), state_(state), now_(now), useClipThreshold_(useClipThreshold)
    {
    }

    void clip(float value) const
    {
        traceValue(value);
        // The option is a distance below 0 dB, hence the minus sign: a value of 0.5 would make
        // blocks from -0.5 dB upward clip. The other test is strict, so a block at exactly 0 dB
        // does not clip.
        const bool clips = useClipThreshold_ ? value >= -sClipThreshold.value : value > kFullScaleClipDb;
        if (clips)
        {
            values_.clip.store(true);
            // Each clipping block moves the deadline on, so the flag stays set until
            // clipHoldSamples have passed since the last one.
            values_.clipHoldUntil.store(now_ + state_.clipHoldSamples);
        }
        else if (clockBefore(values_.clipHoldUntil.load(), now_))
        {
            values_.clip.store(false);
        }
    }

    // A held peak stays until its deadline passes unless the new value is not lower (in
    // hundredths of a dB); then it drops straight to the current value.
    void hold(float value) const
    {
        const float stored = values_.peak.load();
        // Comparing rounded hundredths lets an equal-looking value renew the hold: a stored -3.001
        // and a new -3.004 both round to -300, so the new value is stored and the deadline
        // restarts.
        const bool held = DSPHelpers::roundedHundredths(stored) > DSPHelpers::roundedHundredths(value) &&
                          !clockBefore(values_.peakHoldUntil.load(), now_);
        if (held)
            return;
        values_.peak.store(value);
        values_.peakHoldUntil.store(now_ + state_.peakHoldSamples);
    }

    void ballistic(MeterBallistics& ballistics, float elapsed, float target) const
    {
        // The ballistics need a plain float reference, so they step a local copy and readers see
        // only the finished level.
        float level = values_.level.load();
        ballistics.calculate(elapsed, target, level);
        values_.level.store(level);
    }

    void level(float value) const { values_.level.store(value); }
    float level() const { return values_.level.load(); }
    void peak(float value) const { values_.peak.store(value); }
    float peak() const { return values_.peak.load(); }

private:
    MeterTypeValues& values_;
    const ChannelMeterState& state_;
    const uint64_t now_;
    const bool useClipThreshold_;
};
} // namespace

LevelMeterSource::LevelMeterSource()
{
    meterFrame = MeterDataFrame();
    // Made here so that the first traced block on the audio thread does not allocate it.
    Singleton<Trace>::getInstance();
}

LevelMeterSource::~LevelMeterSource()
{
    masterReference.clear();
}

void LevelMeterSource::addListener(Listener* listener)
{
    // Null and already registered listeners are ignored, so a listener is told once per change.
    if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void LevelMeterSource::removeListener(Listener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// The bound is tested again before each call because a listener may remove several entries while
// it is being told.
void LevelMeterSource::tellListeners()
{
    // From the back, so that a listener that leaves while it is told skips no other.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (i < listeners_.size())
            listeners_[i]->levelSourceChanged(*this);
}

void LevelMeterSource::setNumChannels(unsigned int n)
{
    numChannels = n;
    // The channel whose filters were last made here: the next at its rate takes them.
    const ChannelMeterState* made = nullptr;
    // All states are prepared, not just the first n, because process can reach any record below
    // kMaxChannels.
    for (auto& state : channels)
    {
        // A rate of 0 or less would divide by zero; the previous rate stays.
        if (sampleRate > 0)
            state.sampleRate = sampleRate;
        state.peakHoldSamples = peakHoldSamples;
        state.clipHoldSamples = clipHoldSamples;
        // The filters' coefficients follow the rate only: made again when it changes.
        if (state.filtersSampleRate != state.sampleRate)
        {
            // When all channels go from 48000 to 44100, the first one computes the Dorrough and VU
            // coefficients and the rest copy them. The PPM filter is set up per channel in either
            // case.
            if (made != nullptr && state.sampleRate > 0 && made->filtersSampleRate == state.sampleRate)
            {
                state.dorroughFilter.takeRateFrom(made->dorroughFilter);
                state.vuFilter.takeRateFrom(made->vuFilter);
            }
            else
            {
                state.dorroughFilter.setSampleRate(static_cast<float>(state.sampleRate));
                state.vuFilter.setSampleRate(static_cast<float>(state.sampleRate));
            }
            state.ppmFilter.setSampleRate(static_cast<float>(state.sampleRate));
            state.filtersSampleRate = state.sampleRate;
            made = &state;
        }
        // Adds to the types a channel already has; setBallisticsType is the call that replaces
        // them.
        state.meterTypes |= meterTypes;
    }
}

// Clears values and filter memory but leaves the settings (rate, hold times, meter types) and the
// sample clock alone.
void LevelMeterSource::resetToFloor()
{
    for (auto& state : channels)
    {
        for (auto& values : state.groups)
        {
            values.level.store(DSPHelpers::kMinusInfinityDb);
            values.peak.store(DSPHelpers::kMinusInfinityDb);
            values.clip.store(false);
            values.peakHoldUntil.store(0);
            values.clipHoldUntil.store(0);
        }
        state.instantBallistics = InstantMeterBallistics();
        state.samplePeakBallistics = PTSamplePeakMeterBallistics();
        state.linearBallistics = PTLinearMeterBallistics();
        state.rmsBallistics = PTRMSMeterBallistics();
        state.dorroughFilter = DorroughMeterFilter();
        state.dorroughPeakBallistics = DorroughMeterPeakBallistics();
        state.kMeterBallistics = KMeterMeterBallistics();
        state.vuFilter = VUMeterFilter();
        state.ppmFilter = PPMMeterFilter();
        // The fresh filters have not been set to the channel's rate. If that rate is not usable
        // here, the 0 makes setNumChannels set them up later.
        state.filtersSampleRate = 0;
        if (state.sampleRate > 0)
        {
            state.dorroughFilter.setSampleRate(static_cast<float>(state.sampleRate));
            state.vuFilter.setSampleRate(static_cast<float>(state.sampleRate));
            state.ppmFilter.setSampleRate(static_cast<float>(state.sampleRate));
            state.filtersSampleRate = state.sampleRate;
        }
    }
}

int LevelMeterSource::getNumPlugins() const
{
    return 1;
}

bool LevelMeterSource::isInRange(int channel) const
{
    // The sign is tested before the cast, since -1 would turn into a huge unsigned number. Both
    // limits are needed because setNumChannels stores n without capping it at kMaxChannels.
    return channel >= 0 && channel < kMaxChannels && static_cast<unsigned int>(channel) < numChannels;
}

const MeterTypeValues& LevelMeterSource::valuesOf(int channel, unsigned long long meterType) const
{
    // Does no range check of its own; the getters call isInRange first. With no meter types set on
    // the channel either, the instant family is returned.
    const ChannelMeterState& state = channels[channel];
    // A reader that names no type sees the first family the channel meters.
    if (MeterTypes::groupOf(meterType) < 0)
        return state.values(state.meterTypes);
    return state.values(meterType);
}

float LevelMeterSource::getLevel(int channel, unsigned long long meterType) const
{
    return isInRange(channel) ? valuesOf(channel, meterType).level.load() : DSPHelpers::kMinusInfinityDb;
}

float LevelMeterSource::getPeak(int channel, unsigned long long meterType) const
{
    return isInRange(channel) ? valuesOf(channel, meterType).peak.load() : DSPHelpers::kMinusInfinityDb;
}

bool LevelMeterSource::getClip(int channel, unsigned long long meterType) const
{
    return isInRange(channel) && valuesOf(channel, meterType).clip.load();
}

void LevelMeterSource::clearClip(int channel)
{
    // Only the flag is cleared. The old deadline can stay, because it only delays clearing a flag
    // and never sets one.
    if (isInRange(channel))
        for (auto& values : channels[channel].groups)
            values.clip.store(false);
}

void LevelMeterSource::clearAllClips()
{
    for (auto& state : channels)
        for (auto& values : state.groups)
            values.clip.store(false);
}

void LevelMeterSource::clearPeak(int channel)
{
    // The hold deadline needs no reset: a stored peak at the floor is not higher than the next
    // block's value, so hold replaces it at once.
    if (isInRange(channel))
        for (auto& values : channels[channel].groups)
            values.peak.store(DSPHelpers::kMinusInfinityDb);
}

void LevelMeterSource::clearAllPeaks()
{
    for (auto& state : channels)
        for (auto& values : state.groups)
            values.peak.store(DSPHelpers::kMinusInfinityDb);
}

unsigned int LevelMeterSource::getNumChannels() const
{
    return numChannels;
}

void LevelMeterSource::setChannelFormat(const AudioChannelSetFormat& format)
{
    channelFormat = format;
    // Kept in step with the format, because findRecordIndex looks up mapped channel types in this
    // set.
    channelSet = createAudioChannelSet(format);
}

AudioChannelSetFormat LevelMeterSource::getChannelFormat() const
{
    return channelFormat;
}

void LevelMeterSource::setPeakHoldSamples(uint64_t samples)
{
    // Applies to holds started from now on; deadlines already stored in the channels do not move.
    peakHoldSamples = samples;
    for (auto& state : channels)
        state.peakHoldSamples = samples;
}

void LevelMeterSource::setClipHoldSamples(uint64_t samples)
{
    clipHoldSamples = samples;
    for (auto& state : channels)
        state.clipHoldSamples = samples;
}

void LevelMeterSource::setBallisticsType(uint64_t meterTypeMask)
{
    meterTypes = meterTypeMask;
    for (auto& state : channels)
        state.meterTypes = meterTypeMask;
}

// Turns an incoming channel number into an index into channels, or -1 if it has no record. Without
// a map the number is used as it is; with one, the first matching entry decides, and a channel
// missing from the map is dropped.
int LevelMeterSource::findRecordIndex(int channel) const
{
    int index = channel;
    if (!channelMap.empty())
    {
        index = -1;
        for (const auto& entry : channelMap)
        {
            if (entry.first == channel)
            {
                index = channelSet.getChannelIndexForType(entry.second);
                break;
            }
        }
    }
    // The bounds test covers both paths, so process can index channels without another check.
    return (index >= 0 && index < kMaxChannels) ? index : -1;
}

void LevelMeterSource::process(const float* samples, int channel, int numSamples, bool useClipThreshold,
                               bool playing)
{
    lastNumSamples = numSamples;
    // Channel 0 advances the clock even when it is not metered; a negative count never
    // moves the clock backwards.
    if (channel == 0 && numSamples > 0)
        sampleClock.fetch_add(static_cast<uint64_t>(numSamples));

    const int index = findRecordIndex(channel);
    if (index < 0)
        return;

    ChannelMeterState& state = channels[index];
    // For channel 0 this is already the end of the current block. From a clock of 0, a block of
    // 512 gives 512; a hold of 500 then ends at 1012 and has run out by the next block, at 1024.
    const uint64_t now = sampleClock.load();
    const uint64_t types = state.meterTypes;
    if (types == 0)
        return;

    const int count = (samples != nullptr && numSamples > 0) ? numSamples : 0;
    // An empty or null block counts as silence: a peak of 0 becomes -100 dB, and elapsed below is
    // 0.
    const float peakDb = DSPHelpers::gainToDecibels(DSPHelpers::absolutePeak(samples, count));

    BlockFilterPass pass;
    pass.dorrough = (types & MeterTypes::kDorrough) != 0;
    pass.vu = (types & MeterTypes::kVUGroup) != 0;
    pass.ppm = (types & MeterTypes::kPPMGroup) != 0;
    pass.sumOfSquares = (types & MeterTypes::kRMS) != 0;
    // Has to come before the family steps, which read its results. It also advances the stored
    // filter state, so it must run once per block.
    pass.run(state, samples, count, peakDb);

    float rmsDb = DSPHelpers::kMinusInfinityDb;
    // The count test prevents a division by zero. Four samples of 0.5 sum to 1.0, their mean is
    // 0.25 and its root 0.5, which is about -6.02 dB.
    if (count > 0 && pass.sumOfSquares)
        rmsDb = DSPHelpers::gainToDecibels(std::sqrt(pass.squares / static_cast<float>(count)));
    // Block length in seconds: 480 samples at 48000 give 0.01.
    const float elapsed = static_cast<float>(count) / static_cast<float>(state.sampleRate);

    // Every family steps values of its own: what one type shows never depends on another.
    using namespace MeterTypes;
    // A group mask works as a type here, since values picks the family from its lowest bit.
    const auto stepOf = [&](unsigned long long type)
    { return ChannelStep(state.values(type), state, now, useClipThreshold); };

    if (types & kInstant)
    {
        const auto step = stepOf(kInstant);
        step.clip(peakDb);
        step.hold(peakDb);
        step.level(peakDb);
    }
    if (types & kSamplePeak)
    {
        const auto step = stepOf(kSamplePeak);
        step.clip(peakDb);
        // The held peak takes the raw block peak; only the level goes through the ballistics.
        step.hold(peakDb);
        step.ballistic(state.samplePeakBallistics, elapsed, peakDb);
    }
    if (types & kLinear)
    {
        const auto step = stepOf(kLinear);
        step.clip(peakDb);
        step.hold(peakDb);
        step.ballistic(state.linearBallistics, elapsed, peakDb);
    }
    if (types & kRMS)
    {
        const auto step = stepOf(kRMS);
        // This family clips and holds on the RMS value, so a full-scale sine, at about -3 dB RMS,
        // does not set its clip flag without the threshold option.
        step.clip(rmsDb);
        step.hold(rmsDb);
        step.ballistic(state.rmsBallistics, elapsed, rmsDb);
    }
    if (types & kDorrough)
    {
        const auto step = stepOf(kDorrough);
        step.clip(peakDb);
        step.level(pass.dorroughLevelDb);
        // No hold call here: stepPeak does its own rise and release from the stored peak, so this
        // family's peak deadline is not used.
        step.peak(state.dorroughPeakBallistics.stepPeak(elapsed, peakDb, step.peak()));
    }
    if (types & kKMeterGroup)
    {
        const auto step = stepOf(kKMeterGroup);
        step.clip(peakDb);
        step.hold(peakDb);
        step.ballistic(state.kMeterBallistics, elapsed, peakDb);
    }
    if (types & kVUGroup)
    {
        const auto step = stepOf(kVUGroup);
        step.clip(peakDb);
        const float level = pass.vuLevelDb;
        step.level(level);
        // While playing, the higher of level and block peak is offered to the hold: a level of -10
        // over a peak of -14 offers -10. When not playing, the block peak of -14 is offered.
        step.hold(playing && level > peakDb ? level : peakDb);
    }
    // If the pass did not renew the PPM level, the family's level, clip flag and peak all stay as
    // they were for this block.
    if ((types & kPPMGroup) && pass.ppmRenewed)
    {
        const auto step = stepOf(kPPMGroup);
        const float level = pass.ppmLevelDb;
        step.level(level);
        step.clip(peakDb);
        step.hold(playing && level > peakDb ? level : peakDb);
    }
}
