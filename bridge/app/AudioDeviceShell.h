#pragma once

#include <functional>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "foundation/StartupOption.h"

class AudioDeviceMeterMgr;
class BridgeSettings;

// Inputs requested from the audio device at start-up.
extern StartupOptionInt32 sAudioDeviceMaxInputChannels;

// The application's share of audio-device metering: the folder of set-up files and restoring
// the last set-up at start (the set-up window saves set-ups through AudioDeviceSettingsFolder;
// the audio interface's system in the configuration is AudioDeviceSystem's). Message thread only.
namespace AudioDeviceShell
{
inline constexpr const char* kSettingsFolderName = "Gantry Device Settings";
inline constexpr const char* kOldSettingsFolderName = "Tessel Gantry Device Settings";

// "Gantry Device Settings" in the user's Documents folder, and its pre-3.0 name there.
juce::File settingsFolder();
juce::File oldSettingsFolder();

// The copy question is due while the new folder is missing and the old one exists.
bool folderQuestionDue(const juce::File& newFolder, const juce::File& oldFolder);

// Asks whether to copy the old folder into the new one (asynchronous box, associated with
// `window` when given). The copy runs on a thread of its own (folder_copy: regular files and
// folders only; what it skips is traced); `done` gets true, on the message thread, only when
// the folder was copied. A failed copy is traced and told in an alert. Nothing is asked while
// a copy runs.
void askFolderQuestion(juce::Component* window, const juce::File& oldFolder, const juce::File& newFolder,
                       std::function<void(bool copied)> done);
bool folderCopyRunning();
// Stops a copy that runs and waits for it (its `done` is not called). The application calls
// it before it shuts down.
void stopFolderCopy();

// Start-up step 1: makes sure the folder exists unless the copy question is due, which the
// caller asks once its windows are up (so the question stands above them); gives whether it is.
bool prepareSettingsFolder(const juce::File& newFolder, const juce::File& oldFolder);

// How restoring the last set-up ended.
enum class Restored
{
    noSetting,               // "LastAudioDeviceSettings" empty: no device opened
    networkInterfaceMissing, // the set-up's network interface is not on this machine
    fromFile,                // the file's set-up handed to the meter manager
    defaultSetUp,            // the file was missing: a default set-up for the open device
    noDevice                 // the file was missing and no device could be opened
};

// Opens the device of the set-up named by "LastAudioDeviceSettings" (or the default input
// device when that file is missing) and hands the set-up to the meter manager. A default
// set-up is written as "<device name>.xml" into `folder` only when no file of that name
// exists, so an engineer's file is never replaced.
Restored restoreLastSetUp(juce::AudioDeviceManager& deviceManager, AudioDeviceMeterMgr& meterMgr,
                          BridgeSettings& settings, const juce::File& folder);

// One mono meter per input of the open device, named "Meter 1", "Meter 2", ...
AudioDeviceInfo makeDefaultSetUp(juce::AudioIODevice& device);
} // namespace AudioDeviceShell
