#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/AudioDeviceSettingsFile.h"

class Configuration;

// The state of a document file as last read or written: its modification time and its
// text rendered the way a save renders it. It belongs to one path; another path starts
// from nothing, so a save over another file always writes it.
struct CachedFileState
{
    juce::String path;
    juce::int64 time = 0;
    juce::String text;

    // Refreshes time and text from the file when it is newer than the cache.
    void refresh(const juce::File& file);
};

// One save of one configuration. Everything the save needs of the configuration (the
// document text, the audio-device system's plug-ins, the settings) is copied when the
// saver is made, on the message thread; saveConfiguration() then only touches files, so it
// may run on a worker thread while the message thread changes the configuration.
class ConfigurationSaver
{
public:
    // Takes the snapshot; sets the format version on the configuration's tree first.
    explicit ConfigurationSaver(Configuration& configuration);
    // Waits for a running worker to end before its window goes.
    ~ConfigurationSaver();

    ConfigurationSaver(const ConfigurationSaver&) = delete;
    ConfigurationSaver& operator=(const ConfigurationSaver&) = delete;

    // The whole save on the calling thread.
    juce::Result saveConfiguration();
    // The save on a worker thread behind a modal "Saving..." window; the completion is
    // called later on the message thread, unless the saver is deleted first.
    void saveConfigurationAsync(std::function<void(juce::Result)> completion);

    // The document file's state after the save, for the configuration to keep.
    const CachedFileState& getCachedFileState() const { return cache_; }

    // Runs between writing the new document and putting it in place of the old one.
    // Process-wide; for tests that stop a save at that point.
    static std::function<void()>& beforeReplaceHook();

    class SaveThreadWithProgressWindow : public juce::ThreadWithProgressWindow
    {
    public:
        SaveThreadWithProgressWindow(ConfigurationSaver& saver, std::function<void(juce::Result)> callback);
        void run() override;

    private:
        ConfigurationSaver* saver_;
        std::function<void(juce::Result)> callback_;
    };

private:
    void saveAudioDeviceInfo();

    Configuration* configuration_;
    juce::StringArray errors_;
    std::unique_ptr<SaveThreadWithProgressWindow> saveThread_;

    // The snapshot.
    juce::File file_;
    juce::String text_;
    CachedFileState cache_;
    juce::String audioDeviceSettingsPath_;
    AudioDeviceSettingsFile* audioDeviceSettingsFile_ = nullptr;
    bool hasDevices_ = false;
    bool hasAudioDevice_ = false;
    std::vector<AudioDeviceSettingsFile::MeterUpdate> audioDevicePlugins_; // index unused
    std::vector<PluginID> audioDevicePluginIds_;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ConfigurationSaver)
};
