#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/AudioDeviceSettingsFile.h"

class Configuration;

// What stat() tells of a file, enough to see that it changed: its identity, its size and
// its times to the nanosecond. The system takes file times from a coarse clock that ticks
// every few milliseconds, so a file written again within the tick keeps its modification
// time; its inode (after a replace), size or change time still tell the writes apart.
struct FileStamp
{
    juce::int64 inode = 0;
    juce::int64 size = -1;
    juce::int64 modifiedNanoseconds = 0;
    juce::int64 changedNanoseconds = 0;

    // The stamp of the file its links name; the empty stamp for no regular file.
    static FileStamp of(const juce::File& file);
    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The state of a document file as last read or written: its stamp and its text rendered
// the way a save renders it. It belongs to one path; another path starts from nothing, so
// a save over another file always writes it.
struct CachedFileState
{
    juce::String path;
    FileStamp stamp;
    juce::String text;

    // Reads the text again when the file's stamp is not the cached one (newer or older).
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
