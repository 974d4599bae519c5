#pragma once

#include <juce_core/juce_core.h>

class Settings;

// Tells the user of files the bridge could not use or save, in plain words: what was wrong,
// which file, and what was kept. Message thread.
namespace FileProblemAlerts
{
// One alert after start-up when the settings file could not be used (it names the file, the
// reason and where the file was kept); nothing when all was well.
void showStartupProblems(const Settings& settings);

// An alert for a failed save of the settings file: the file, the reason, and, when there is
// one, that the old file is unchanged.
void showSettingsSaveFailure(const juce::Result& result, const juce::File& settingsFile);
} // namespace FileProblemAlerts
