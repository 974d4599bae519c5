#pragma once

#include <memory>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"

namespace testing_support
{
// A level source set up the way an audio-device meter's is: a mono meter fed by one
// device input, measuring the given meter types.
inline std::unique_ptr<LevelMeterSource>
monoSourceOnInput(int input, unsigned long long meterTypes = MeterTypes::kInstant)
{
    auto source = std::make_unique<LevelMeterSource>();
    source->channelMap = {{input, juce::AudioChannelSet::centre}};
    source->setChannelFormat(kFormat_Mono);
    source->setBallisticsType(meterTypes);
    source->setNumChannels(1);
    return source;
}
} // namespace testing_support
