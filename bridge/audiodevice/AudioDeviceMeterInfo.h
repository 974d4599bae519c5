#pragma once

#include <string>

#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"
#include "metering/AudioChannelSetFormat.h"
#include "metering/LevelMeterSource.h"

// One meter of the local audio device: its identity (the plug-in id of its meter in the
// configuration), name, channel format, which device input feeds which of its channels,
// and its colour gradient.
//
// Copies share the colour tree (juce::ValueTree has reference semantics): a colour change
// made through one copy is seen by all. withOwnColour() makes a copy that does not share.
// Message thread only.
struct AudioDeviceMeterInfo
{
    // Pairs of (0-based device input, channel type), the form a level source's map takes.
    using ChannelMapping = decltype(LevelMeterSource::channelMap);

    AudioDeviceMeterInfo();

    PluginID pluginID;
    std::string name; // UTF-8
    AudioChannelSetFormat audioChannelSetFormat = kFormat_Mono;
    ChannelMapping channelMapping;
    juce::ValueTree meterColor; // always a valid `meterColor` tree

    // The colour tree takes the properties and children of the given one; the tree object
    // stays the same, so every copy that shares it changes too. An invalid tree, or the
    // meter's own tree, changes nothing.
    void setColor(const juce::ValueTree& colour);

    // Stores the format and resizes the mapping to its channel count: pairs up to that
    // count stay, further pairs go, new pairs are (input 0, unknown).
    void setAudioChannelSetFormat(AudioChannelSetFormat format);

    // A copy with a colour tree of its own.
    AudioDeviceMeterInfo withOwnColour() const;

    // Same id, name, format and mapping; colours are not compared.
    bool sameMeterAs(const AudioDeviceMeterInfo& other) const;
};
