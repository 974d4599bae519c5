#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "metering/AudioChannelSetFormat.h"

// JUCE orders a layout's channels by channel-type number, Pro Tools by its own convention;
// meters show and name channels in Pro Tools order.

// The Pro Tools position of the channel at a JUCE-order index. Returns the index itself
// when `useProToolsOrder` is false, when the format has no mapping or when the index lies
// outside it.
int QVRLevelMeterChannelMapper(AudioChannelSetFormat format, int channelIndex, bool useProToolsOrder);

// Replaces `channels` by the format's channel types in Pro Tools order; leaves it as it is
// for formats without a Pro Tools order (callers pass the JUCE-order types, which then stay).
void ReorderChannelsJuceToProTools(AudioChannelSetFormat format,
                                   juce::Array<juce::AudioChannelSet::ChannelType>& channels);
