#pragma once

#include <functional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"

// The audio-device settings file as a configuration save brings it up to date: the save
// decides which stored meters stay, in which order, and with which names and colours; the
// meters' other content (format, channel mapping) stays as the file holds it. Implemented
// by the audio-device library; the model knows only this interface. Called on the save's
// worker thread, so an implementation touches only its arguments and the file.
class AudioDeviceSettingsFile
{
public:
    // One meter of the rewritten file: a copy of the stored meter at `storedIndex`, with
    // the name and colour given here.
    struct MeterUpdate
    {
        int storedIndex;
        std::string name;           // UTF-8
        juce::ValueTree meterColor; // a `meterColor` tree, or invalid for none
    };

    // Given the plug-in ids of the stored meters in file order, says what the file holds
    // afterwards.
    using Plan = std::function<std::vector<MeterUpdate>(const std::vector<PluginID>& storedMeters)>;

    virtual ~AudioDeviceSettingsFile() = default;

    // Reads the file; when it cannot be read it stays untouched and the result says why.
    // Otherwise writes the planned meters back, replacing the file only when the whole
    // new one is written.
    virtual juce::Result update(const juce::File& file, const Plan& plan) = 0;
};
