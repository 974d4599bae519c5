#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"

class BridgeSettings;

// Where audio-device settings files live and how a set-up is saved under a name the user
// chooses. Message thread only.
namespace AudioDeviceSettingsFolder
{
// "Gantry Device Settings" in the user's documents folder.
juce::File get();

// The settings file of the folder for a device or display name: the name made legal for
// the file system, with ".xml".
juce::File fileForName(const juce::File& folder, const juce::String& name);

// Asks for a file (starting at `start`) and calls `done` with it, or with no file when the
// user cancels. The default chooser warns before replacing an existing file; tests put
// their own in place.
using Chooser = std::function<void(const juce::File& start, std::function<void(const juce::File&)> done)>;
Chooser& chooser();
// Closes the default chooser when one is shown (as cancelled). The application calls it
// before it shuts down.
void closeChooser();

// Save As: asks for a file in the folder and writes the set-up there (".xml" appended unless
// the name ends in it exactly), then stores the file's path as "LastAudioDeviceSettings" and
// calls `chosen`. The set-up is written with its own DeviceID, the one the caller applies. A
// cancelled choice, or a write that fails (told in an alert), changes no setting and calls
// nothing. The settings must outlive the question.
void saveAs(const AudioDeviceInfo& info, BridgeSettings& settings, const juce::File& folder,
            std::function<void()> chosen = {});

// Tells the user (an alert, and the trace) that a set-up file could not be used and why.
void showReadFailure(const juce::Result& why);

// The alert's text for a failed write: the reason, and that the file is unchanged only when
// there was a file before the write.
juce::String saveFailureText(const juce::Result& written, bool hadFile);

// Writes the set-up to the file; a failure is shown in an alert that names the file and the
// reason (the old file stays as it was). Gives whether it worked.
bool save(const AudioDeviceInfo& info, const juce::File& file);
} // namespace AudioDeviceSettingsFolder
