#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "bridge/audiodevice/AudioDeviceMeterList.h"
#include "bridge/audiodevice/AudioDeviceSetupExtras.h"

class AudioDeviceMeterMgr;
class AudioDeviceSetupDialog;
class BridgeSettings;
class Configuration;

// The content of the Audio Device Settings window: the input device, sample rate and buffer
// size (applied to the device manager at once), the display name, the settings file to
// start from, and the meters with their channels. OK hands the edited set-up to the meter
// manager and the configuration, after asking whether to store it when it changed; the
// window closes once it is stored, and stays with the edits when the question or the file
// chooser is cancelled. While the component exists the audio-device meters are paused.
// Message thread only.
class AudioDeviceSetupComponent : public juce::Component, public juce::ChangeListener
{
public:
    // The managers, settings and the settings folder's owner outlive the component; the
    // configuration may go at any time (it is held weakly) or be null.
    AudioDeviceSetupComponent(juce::AudioDeviceManager& deviceManager, AudioDeviceMeterMgr& meterMgr,
                              Configuration* configuration, BridgeSettings& settings,
                              AudioDeviceSetupDialog* dialog, const juce::File& settingsFolder);
    ~AudioDeviceSetupComponent() override;

    void resized() override { updateLayout(); }
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    void updateLayout();
    void updateAudioDeviceType();
    void updateInputDevice();
    void updateSampleRate();
    void updateBufferSize();
    void updateMeterList();
    // Applies the Input, Sample Rate and Audio Buffer Size lists to the device manager.
    void initDevice();
    void updateMeterSettings();
    // The file name (with its extension) of the set-up chosen in Meter Settings; empty for None.
    std::string selectedSettingsFileName() const;
    // Applies a settings file of the settings folder, given by name and extension.
    void applySettings(std::string fileName);
    // Reads the channel cells of the meter list back into the meters' mappings.
    void updateChannelMappingFromList();

    // The four buttons' actions.
    void newMeter();
    void deleteMeter();
    void defaultMeter();
    void ok();

    const AudioDeviceInfo& getAudioDeviceInfo() const { return audioDeviceInfo_; }
    bool isSettingsLoaded() const { return settingsLoaded_; }
    AudioDeviceMeterList& getMeterList() { return *meterList_; }
    juce::ComboBox& getMeterSettingsList() { return meterSettings_; }
    juce::ComboBox& getInputList() { return input_; }
    juce::ComboBox& getSampleRateList() { return sampleRate_; }
    juce::ComboBox& getBufferSizeList() { return bufferSize_; }
    juce::TextEditor& getDisplayNameEditor() { return displayName_; }
    juce::TextButton& getOkButton() { return okButton_; }

    // The question after OK: "Cancel" 1, "Save" 2, "Save As" 0. Answers with the set-up
    // to store and the settings file name chosen in the list (empty for none); `stored` runs
    // once the set-up is stored and applied (not after Cancel, nor a cancelled Save As).
    static void answerSaveQuestion(int answer, const AudioDeviceInfo& info,
                                   const std::string& settingsFileName, AudioDeviceMeterMgr& meterMgr,
                                   BridgeSettings& settings, Configuration* configuration,
                                   const juce::File& settingsFolder,
                                   const std::function<void()>& stored = {});

private:
    // Shows the "Save Audio Device Information" question above the window.
    static void askToSave(std::function<void(int)> answered);
    // Hands the set-up to the meter manager, then rebuilds the configuration's audio system.
    static void apply(const AudioDeviceInfo& info, AudioDeviceMeterMgr& meterMgr,
                      Configuration* configuration);
    // The device manager's set-up with the fields its record lacks.
    struct DeviceSetup
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        AudioDeviceSetupExtras extras;
    };
    DeviceSetup currentSetup() const;
    void initDevice(DeviceSetup setup);
    // The set-up read back into the edited one after the device was opened.
    void takeOpenedDevice(const char* traceText);
    // Shown at once, unless OK is collecting the device's errors (heldError_) to show them
    // before its save question.
    void showDeviceError(const juce::String& message);
    void showDeviceRows();
    void refreshMeterRows();
    void createInputDevice();
    void createSampleRate();
    void createBufferSize();
    void createMeterSettings();
    // The text of the Input list as a device name: "None" names no device.
    juce::String inputDeviceName() const;
    // Keeps the applied settings file's device while it could not be opened, else forgets it.
    void keepMissingDevice(const AudioDeviceInfo& read);
    bool showsMissingDevice() const;
    AudioDeviceMeterInfo makeMeter(const std::string& name, int input,
                                   juce::AudioChannelSet::ChannelType type) const;

    juce::AudioDeviceManager& deviceManager_;
    AudioDeviceMeterMgr& meterMgr_;
    std::optional<juce::String> heldError_;
    BridgeSettings& settings_;
    juce::WeakReference<Configuration> configuration_;
    AudioDeviceInfo audioDeviceInfo_;
    AudioDeviceInfo loadedAudioDeviceInfo_;
    bool settingsLoaded_ = false;
    juce::String loadedSettingsPath_;
    juce::AudioIODeviceType* deviceType_ = nullptr;
    AudioDeviceSetupDialog* dialog_;
    juce::File settingsFile_;
    const juce::File settingsFolder_;
    AudioDeviceSetupExtras extras_; // the extra fields of the set-up applied last
    // The settings file's device while it is not there (a JACK server that is down, an
    // interface unplugged). No device can tell its rate, buffer size or inputs, so the window
    // shows and keeps the file's: OK then stores what the user saw, not a blank device.
    struct MissingDevice
    {
        juce::String name;
        int sampleRate = 0;
        int bufferSize = 0;
        int numberOfChannels = 0;
    };
    std::optional<MissingDevice> missingDevice_;

    juce::ComboBox meterSettings_;
    // The files Meter Settings lists by name, in item order (item id = index + 2).
    juce::Array<juce::File> meterSettingsFiles_;
    juce::Label meterSettingsLabel_;
    juce::TextEditor displayName_;
    juce::Label displayNameLabel_;
    juce::Label inputLabel_;
    juce::ComboBox input_;
    juce::Label networkInterfaceLabel_;
    juce::ComboBox networkInterface_;
    juce::Label timeSourceLabel_;
    juce::ComboBox timeSource_;
    juce::ComboBox sampleRate_;
    juce::Label sampleRateLabel_;
    juce::ComboBox bufferSize_;
    juce::Label bufferSizeLabel_;
    // Gives a plain Return that reaches the meter list to OK: the list would take it for its
    // chosen row. Declared before the list, which holds it as a key listener.
    struct ReturnIsOk : juce::KeyListener
    {
        explicit ReturnIsOk(AudioDeviceSetupComponent& owner) : owner_(owner) {}
        bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
        AudioDeviceSetupComponent& owner_;
    };
    ReturnIsOk returnIsOk_{*this};
    std::unique_ptr<AudioDeviceMeterList> meterList_;
    juce::TextButton newMeterButton_;
    juce::TextButton deleteMeterButton_;
    juce::TextButton defaultMeterButton_;
    juce::TextButton okButton_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceSetupComponent)
};
