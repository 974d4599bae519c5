#include "bridge/core/CustomLevelMeterSource.h"

#include <cmath>

#include "foundation/Trace.h"
#include "metering/DSPHelpers.h"
#include "metering/MeterTypes.h"

namespace
{
// Above full scale, by the same margin as the plug-in's own clip rule.
constexpr float kClipAboveDb = 0.00001f;

// Deadlines and the clock are compared as signed sample times.
bool before(uint64_t a, int64_t b)
{
    return static_cast<int64_t>(a) < b;
}

enum class Rule
{
    LevelIsPeak, // level is the peak-hold candidate; clip on the level
    OwnPeak,     // the received peak is the candidate; clip on the level
    Ignored,
};

Rule ruleOf(unsigned long long meterType)
{
    using namespace MeterTypes;
    switch (meterType)
    {
    case kInstant:
    case kSamplePeak:
    case kLinear:
    case kRMS:
        return Rule::LevelIsPeak;
    case kDorrough:
    case kK20:
    case kK14:
    case kK12:
    case kVU1:
    case kVU2:
    case kPPM1:
    case kPPM2:
    case kPPM3:
    case kPPM4:
    case kPPM5:
        return Rule::OwnPeak;
    default:
        return Rule::Ignored;
    }
}
} // namespace

float CustomLevelMeterSource::clampReceived(float db)
{
    if (std::isnan(db))
        return DSPHelpers::kMinusInfinityDb;
    if (db < DSPHelpers::kMinusInfinityDb)
        return DSPHelpers::kMinusInfinityDb;
    if (db > kMaxReceivedDb)
        return kMaxReceivedDb;
    return db;
}

bool CustomLevelMeterSource::resetIfStale(int64_t wallClockMs)
{
    if (receivedAtMs_ == kNeverReceived || wallClockMs - receivedAtMs_ <= kStaleAfterMs ||
        receivedAtMs_ == resetForMs_)
        return false;
    resetForMs_ = receivedAtMs_;
    resetAllChannels();
    return true;
}

int64_t CustomLevelMeterSource::wallClockSamples() const
{
    return wallClockSamples(juce::Time::currentTimeMillis());
}

int64_t CustomLevelMeterSource::wallClockSamples(int64_t wallClockMs) const
{
    return static_cast<int64_t>(static_cast<double>(wallClockMs) / 1000.0 * static_cast<double>(sampleRate));
}

void CustomLevelMeterSource::setLevels(float /*elapsedSeconds*/, int channel, float level, float peak,
                                       unsigned long long meterType)
{
    receivedAtMs_ = juce::Time::currentTimeMillis();
    const int64_t now = wallClockSamples(receivedAtMs_);
    sampleClock.store(static_cast<uint64_t>(now));
    if (channel < 0 || channel >= kMaxChannels)
        return;

    const Rule rule = ruleOf(meterType);
    if (rule == Rule::Ignored)
        return;

    ChannelMeterState& channelState = channels[channel];
    // Each family keeps what it received: the meters of this bridge read their own type's.
    MeterTypeValues& state = channelState.values(meterType);
    level = clampReceived(level);

    Singleton<Trace>::getInstance()->writeTrace(kPriority_High | kCategory_MeterMeasurements,
                                                "processClip %f", static_cast<double>(level));

    // Values are never NaN here, so a plain comparison tells a change.
    bool changed = false;
    if (level > kClipAboveDb)
    {
        changed = !state.clip.exchange(true);
        state.clipHoldUntil.exchange(static_cast<uint64_t>(now) + channelState.clipHoldSamples);
    }
    else if (before(state.clipHoldUntil.load(), now))
    {
        changed = state.clip.exchange(false);
    }

    // Peaks are compared in hundredths of a dB: an equal value restarts the hold.
    const float candidate = rule == Rule::LevelIsPeak ? level : clampReceived(peak);
    const float stored = state.peak.load();
    const bool held = DSPHelpers::roundedHundredths(stored) > DSPHelpers::roundedHundredths(candidate) &&
                      !before(state.peakHoldUntil.load(), now);
    if (!held)
    {
        changed = state.peak.exchange(candidate) != candidate || changed;
        state.peakHoldUntil.exchange(static_cast<uint64_t>(now) + channelState.peakHoldSamples);
    }

    changed = state.level.exchange(level) != level || changed;
    if (changed)
        tellListeners();
}

void CustomLevelMeterSource::resetAllChannels()
{
    for (auto& channel : channels)
        for (auto& state : channel.groups)
        {
            state.level.exchange(DSPHelpers::kMinusInfinityDb);
            state.peak.exchange(DSPHelpers::kMinusInfinityDb);
            state.clip.exchange(false);
        }
    tellListeners();
}
