#pragma once

#include <functional>
#include <memory>
#include <string>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceSetupExtras.h"
#include "bridge/audiodevice/AudioDeviceSource.h"
#include "bridge/core/AudioDeviceMeterFeed.h"
#include "metering/AudioDeviceWatch.h"

class Configuration;
class LevelMeterSource;

// Meters the inputs of a local audio interface as one more system of the configuration.
// Applies a set-up (AudioDeviceInfo) to the application's device manager, owns the audio
// callback (AudioDeviceSource) that feeds the level sources of the audio-device system's
// plug-ins, and follows the configuration tree so that the meter colours and the meter
// order the user changes in the views flow back into the set-up it holds.
//
// Message thread only; the audio thread reaches nothing of this class but its source.
class AudioDeviceMeterMgr : public AudioDeviceMeterFeed, private juce::ValueTree::Listener
{
public:
    AudioDeviceMeterMgr(juce::AudioDeviceManager& deviceManager, Configuration* configuration);
    ~AudioDeviceMeterMgr() override;

    // Drops the previous set-up and its source, applies the new one to the device manager
    // (a rejection is traced; the set-up is kept all the same), registers a new, empty
    // source and takes the meters (one per plug-in id; at most 8 inputs). The file name
    // names the set-up's settings file and is not used.
    void setAudioDeviceInfo(const std::string& fileName, const AudioDeviceInfo& info);
    // Appends a copy of the meter with a colour tree of its own.
    void addMeter(const AudioDeviceMeterInfo& meter);
    // Drops the meters, unregisters and deletes the source, clears the device name.
    void reset();

    // Level sources of the audio-device system's plug-ins; nothing happens while there is
    // no source. A source is listed at most once.
    void addLevelMeterSource(LevelMeterSource* source) override;
    void removeLevelMeterSource(LevelMeterSource* source) override;

    // The settings-file access a configuration save uses; stateless, so any thread may use it.
    AudioDeviceSettingsFile* getAudioDeviceSettingsFile() override { return &settingsFile_; }

    // Moves the tree listener to the given configuration (or none).
    void setConfiguration(Configuration* configuration);

    const AudioDeviceInfo& getAudioDeviceInfo() const { return audioDeviceInfo_; }
    // The set-up fields the device manager's own record lacks, as last applied.
    const AudioDeviceSetupExtras& getSetupExtras() const { return setupExtras_; }
    // The audio callback, or null before the first set-up and after reset.
    AudioDeviceSource* getSource() const { return source_.get(); }

    // True while the applied set-up's device does not run: its driver dropped it (a JACK server
    // that quit, an interface unplugged) or it was not there when the set-up was applied (a
    // server not started yet). The set-up and its meters are kept, the meters at the floor,
    // and the device is opened again once it is back (looked for once a second).
    bool isDeviceGone() const { return deviceWatch_.isGone(); }
    juce::String getGoneDeviceName() const { return deviceWatch_.goneDeviceName(); }
    // While held (the set-up window drives the device manager), the device's state is kept and
    // nothing is opened; released, the applied set-up's device is looked for at once.
    void holdDeviceWatch(bool held) { deviceWatch_.hold(held); }
    // Told on the message thread when the device has gone or runs again.
    std::function<void()> onDeviceGoneChanged;

private:
    void applyToDeviceManager();
    void deviceGoneChanged(bool gone);

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;

    juce::AudioDeviceManager& deviceManager_;
    AudioDeviceInfoSerializer settingsFile_;
    std::unique_ptr<AudioDeviceSource> source_;
    AudioDeviceInfo audioDeviceInfo_;
    AudioDeviceSetupExtras setupExtras_;
    Configuration* configuration_ = nullptr;
    // The root the listener sits on, held so that detaching never reaches the configuration.
    juce::ValueTree listenedTree_;
    AudioDeviceWatch deviceWatch_{deviceManager_, [this](bool gone) { deviceGoneChanged(gone); }};

    JUCE_DECLARE_NON_COPYABLE(AudioDeviceMeterMgr)
};
