#pragma once

class AudioDeviceSettingsFile;
class LevelMeterSource;

// The list of level sources that the local audio device's callback feeds. The model hands
// its audio-device sources to it and takes every source out again before deleting it, so
// the audio thread never meets a deleted source. Implemented by the audio-device meter
// manager; the model knows only this interface.
class AudioDeviceMeterFeed
{
public:
    virtual ~AudioDeviceMeterFeed() = default;

    // Both are called on the message thread; removing a source that is not listed does
    // nothing.
    virtual void addLevelMeterSource(LevelMeterSource* source) = 0;
    virtual void removeLevelMeterSource(LevelMeterSource* source) = 0;

    // The access to audio-device settings files that a configuration save uses to bring the
    // last one up to date; null when there is none. It must outlive the configurations.
    virtual AudioDeviceSettingsFile* getAudioDeviceSettingsFile() { return nullptr; }
};
