/*
 * Handles the two parts of a meter that need care: the colour tree, which is refilled in place
 * because copies share it, and the channel mapping, whose length follows the format.
 */
#include "bridge/audiodevice/AudioDeviceMeterInfo.h"

#include <algorithm>

#include "foundation/Ids.h"

AudioDeviceMeterInfo::AudioDeviceMeterInfo() : meterColor(Ids::meterColor) {}

void AudioDeviceMeterInfo::setColor(const juce::ValueTree& colour)
{
    // Copying a tree into itself would first remove the children it copies from.
    if (!colour.isValid() || colour == meterColor)
        return;
    meterColor.copyPropertiesAndChildrenFrom(colour, nullptr);
}

void AudioDeviceMeterInfo::setAudioChannelSetFormat(AudioChannelSetFormat format)
{
    audioChannelSetFormat = format;
    // Clamped because a negative count would turn into a huge size_t; a count of 0 empties the
    // mapping.
    const auto count = static_cast<size_t>(std::max(0, numChannels(format)));
    channelMapping.resize(count, {0, juce::AudioChannelSet::unknown});
}

AudioDeviceMeterInfo AudioDeviceMeterInfo::withOwnColour() const
{
    AudioDeviceMeterInfo copy(*this);
    // The member-wise copy still refers to the shared tree until this line replaces it.
    copy.meterColor = meterColor.createCopy();
    return copy;
}

bool AudioDeviceMeterInfo::sameMeterAs(const AudioDeviceMeterInfo& other) const
{
    return pluginID == other.pluginID && name == other.name &&
           audioChannelSetFormat == other.audioChannelSetFormat && channelMapping == other.channelMapping;
}
