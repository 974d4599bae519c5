#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The alerts that tell a user of a settings file the program could not use or save, alike in
// every program with a window (the bridge, the standalone): what was wrong, which file, what
// was kept. Message thread.
namespace SettingsFileNotices
{
inline constexpr const char* kNotReadTitle = "Settings Not Read";
inline constexpr const char* kNotSavedTitle = "Settings Not Saved";

// "<program> could not use its settings file." with the reason and where the file was kept,
// then what the user has to do again.
juce::String notReadMessage(const juce::String& programName, const juce::String& problem,
                            const juce::String& consequence);
// "<program> could not save its settings." with the reason and, when a file is there, that it
// is unchanged.
juce::String notSavedMessage(const juce::String& programName, const juce::Result& result,
                             const juce::File& settingsFile);

// The alerts themselves, centred over `over` (a window of the program's) when one is given.
void showNotRead(const juce::String& programName, const juce::String& problem,
                 const juce::String& consequence, juce::Component* over = nullptr);
void showNotSaved(const juce::String& programName, const juce::Result& result, const juce::File& settingsFile,
                  juce::Component* over = nullptr);
} // namespace SettingsFileNotices
