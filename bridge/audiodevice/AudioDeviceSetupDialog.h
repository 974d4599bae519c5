#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"
#include "display/QVRLookAndFeel.h"

class AudioDeviceMeterMgr;
class AudioDeviceSetupComponent;
class BridgeSettings;
class Configuration;

// The Audio Device Settings window: always on top, modal, resizable by its border from
// 950 x 790 to 1300 x 1300 (no larger than the work area), with a title bar drawn by its own
// look and feel. The
// constructor shows it, with the keyboard focus on no control; Return is OK, Escape closes
// it without taking the meter edits. Hiding it ends the modal state, which deletes the
// window. Message thread only.
class AudioDeviceSetupDialog : public juce::DocumentWindow
{
public:
    // The configuration gets the audio interface's system when a set-up is accepted; it
    // may be null. The settings folder holds the settings files.
    AudioDeviceSetupDialog(juce::AudioDeviceManager* deviceManager, AudioDeviceMeterMgr* meterMgr,
                           Configuration* configuration, BridgeSettings& settings,
                           const juce::File& settingsFolder = AudioDeviceSettingsFolder::get());
    ~AudioDeviceSetupDialog() override;

    bool keyPressed(const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    AudioDeviceSetupComponent* getComponent() const;

private:
    std::unique_ptr<QVRLookAndFeel> lookAndFeel_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceSetupDialog)
};
