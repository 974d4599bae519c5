#pragma once

#include <juce_core/juce_core.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "bridge/core/AudioDeviceSettingsFile.h"

// Reads and writes audio-device settings files: XML with the root "AudioDeviceInfo", one
// element per item with the item in its "value" attribute, and one "Meter" per meter.
// Stateless; callable on any thread (it touches only its arguments and the trace log).
// As the model's AudioDeviceSettingsFile it brings a stored file up to date for a
// configuration save, on the save's worker thread.
class AudioDeviceInfoSerializer : public AudioDeviceSettingsFile
{
public:
    // Writes the set-up to the file through the checked writer (foundation/FileWriter.h), so
    // a failed write leaves the previous file as it was. The failure names the file and why.
    static juce::Result serialize(const AudioDeviceInfo& info, const juce::File& file);

    // Reads the file into `info`, which is not reset first: items the file lacks keep their
    // values and the meters read are appended. Gives false for a missing file, a file that
    // is not XML, another root, a root without children and a scalar item without a usable
    // value (the items read before it stay). Broken meters inside the list are skipped.
    static bool deserialize(const juce::File& file, AudioDeviceInfo& info);
    // deserialize, with the reason when the file cannot be used, in words for the user (it
    // names the file).
    static juce::Result read(const juce::File& file, AudioDeviceInfo& info);

    // Reads the file, keeps the meters the plan lists, in its order, with its names and
    // colours (an invalid colour keeps the stored one), and writes the file back. A file
    // that is missing or cannot be read stays untouched; every failure, a failed write
    // included, is in the result.
    juce::Result update(const juce::File& file, const Plan& plan) override;
};
