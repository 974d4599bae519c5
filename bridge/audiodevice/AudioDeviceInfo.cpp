/*
 * Copies, compares and describes audio-device set-ups without changing the ones passed in.
 */
#include "bridge/audiodevice/AudioDeviceInfo.h"

AudioDeviceInfo AudioDeviceInfo::withOwnColours() const
{
    AudioDeviceInfo copy(*this);
    // Copying a juce::ValueTree copies only a reference to shared data, so without createCopy a
    // colour edited in the copy would change the original too.
    for (auto& meter : copy.meters)
        meter.meterColor = meter.meterColor.createCopy();
    return copy;
}

bool operator==(const AudioDeviceInfo& a, const AudioDeviceInfo& b)
{
    if (a.deviceID != b.deviceID || a.displayName != b.displayName ||
        a.audioDeviceType != b.audioDeviceType || a.audioDeviceName != b.audioDeviceName ||
        a.sampleRate != b.sampleRate || a.bufferSize != b.bufferSize ||
        a.numberOfChannels != b.numberOfChannels || a.eNetName != b.eNetName ||
        a.danteTimeSource != b.danteTimeSource || a.meters.size() != b.meters.size())
        return false;
    // The sizes are equal here, so i is in range for both. Position counts: two different meters
    // swapped make the set-ups unequal.
    for (size_t i = 0; i < a.meters.size(); ++i)
        if (!a.meters[i].sameMeterAs(b.meters[i]))
            return false;
    return true;
}

bool operator!=(const AudioDeviceInfo& a, const AudioDeviceInfo& b)
{
    return !(a == b);
}

bool metersNothing(const AudioDeviceInfo& info)
{
    return info.audioDeviceName.empty() && info.meters.empty();
}

std::string shownName(const AudioDeviceInfo& info)
{
    // An empty text has no such character either, so it counts as blank.
    const bool blank = info.displayName.find_first_not_of(" \t") == std::string::npos;
    return blank ? info.audioDeviceName : info.displayName;
}
