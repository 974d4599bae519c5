#pragma once

#include <juce_core/juce_core.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"

// Reads and writes audio-device settings files: XML with the root "AudioDeviceInfo", one
// element per item with the item in its "value" attribute, and one "Meter" per meter.
// Stateless; callable on any thread (it touches only its arguments and the trace log).
class AudioDeviceInfoSerializer
{
public:
    // Writes the set-up to the file through a temporary file beside it that then replaces
    // it, so a failed write leaves the previous file as it was. Gives whether it worked.
    static bool serialize(const AudioDeviceInfo& info, const juce::File& file);

    // Reads the file into `info`, which is not reset first: items the file lacks keep their
    // values and the meters read are appended. Gives false for a missing file, a file that
    // is not XML, another root, a root without children and a scalar item without a usable
    // value (the items read before it stay). Broken meters inside the list are skipped.
    static bool deserialize(const juce::File& file, AudioDeviceInfo& info);
};
