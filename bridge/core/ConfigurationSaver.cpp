/*
 * Writes one configuration to its file and then brings the meters in the audio-device settings
 * file into line with it. The constructor renders the document to text, and saveConfiguration()
 * compares that text with the file's current content, replaces the file only if they differ and
 * keeps the resulting state for the configuration to collect. The asynchronous way runs the same
 * method on a worker thread and posts the result back to the message thread. There the thread is
 * joined and its window destroyed before the completion runs, because the completion may delete
 * the saver.
 */
#include "bridge/core/ConfigurationSaver.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "bridge/core/AudioDeviceMeterFeed.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/DocumentFile.h"
#include "foundation/DeviceData.h"
#include "foundation/FileReader.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace
{
// Widens before multiplying, so a narrower time_t cannot overflow: 2 s and 5 ns give 2000000005.
juce::int64 nanosecondsOf(const struct timespec& at)
{
    return static_cast<juce::int64>(at.tv_sec) * 1000000000 + static_cast<juce::int64>(at.tv_nsec);
}
} // namespace

// An empty path, a failed stat() and anything but a regular file, such as a folder, all give the
// default stamp, whose size of -1 no real file has; an empty file has size 0.
FileStamp FileStamp::of(const juce::File& file)
{
    struct stat info = {};
    if (file.getFullPathName().isEmpty() || ::stat(file.getFullPathName().toRawUTF8(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return {};
    FileStamp stamp;
    stamp.inode = static_cast<juce::int64>(info.st_ino);
    stamp.size = static_cast<juce::int64>(info.st_size);
#if JUCE_MAC
    stamp.modifiedNanoseconds = nanosecondsOf(info.st_mtimespec);
    stamp.changedNanoseconds = nanosecondsOf(info.st_ctimespec);
#else
    stamp.modifiedNanoseconds = nanosecondsOf(info.st_mtim);
    stamp.changedNanoseconds = nanosecondsOf(info.st_ctim);
#endif
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return inode == other.inode && size == other.size && modifiedNanoseconds == other.modifiedNanoseconds &&
           changedNanoseconds == other.changedNanoseconds;
}

// Leaves `text` empty when the file is missing, unreadable or not XML. The stamp is kept even
// then, so a bad file is not read again until it changes.
void CachedFileState::refresh(const juce::File& file)
{
    if (file.getFullPathName() != path)
    {
        path = file.getFullPathName();
        stamp = {};
        text.clear();
    }
    // Taken before the text is read: a write that lands during the reading then shows as a
    // different stamp at the next refresh, rather than being hidden behind a newer stamp with
    // older text.
    const auto now = FileStamp::of(file);
    if (now == stamp)
        return;
    stamp = now;
    juce::String fileText;
    juce::String rendered;
    if (now.size >= 0 && DocumentFile::readText(file, fileText).wasOk())
        if (auto xml = qvr::parseXmlText(fileText))
            rendered = xml->toString();
    text = rendered;
}

std::function<void()>& ConfigurationSaver::beforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

ConfigurationSaver::ConfigurationSaver(Configuration& configuration) : configuration_(&configuration)
{
    auto& tree = configuration.tree_;
    // A document without a local file gets an empty path, which saveConfiguration() reports as an
    // error.
    file_ = configuration.getDocumentUrl().isLocalFile() ? configuration.getDocumentUrl().getLocalFile()
                                                         : juce::File();
    // Set here, on the message thread, where the tree's listeners expect every change.
    if (static_cast<int>(tree.getProperty(Ids::qvrConfigurationFormatVersion)) != 1 ||
        !tree.hasProperty(Ids::qvrConfigurationFormatVersion))
        tree.setProperty(Ids::qvrConfigurationFormatVersion, 1, nullptr);

    const juce::ValueTree saved = configuration.storedTree();
    if (saved.isValid())
        if (auto xml = saved.createXml())
            text_ = xml->toString();
    // A copy for the worker to refresh; the configuration's own state stays unchanged until the
    // completion hands this one back.
    cache_ = configuration.cachedFileState_;

    audioDeviceSettingsPath_ =
        configuration.getSettings().getValue(BridgeSettingKeys::sLastAudioDeviceSettings, {});
    if (auto* feed = configuration.getAudioDeviceMeterFeed())
        audioDeviceSettingsFile_ = feed->getAudioDeviceSettingsFile();
    const auto devices = configuration.getDevices();
    hasDevices_ = !devices.empty();
    // Only the first audio interface counts, hence the break. Its plug-ins fill two lists in step:
    // entry p of one belongs to entry p of the other. The colour node is deep-copied, since a
    // plain ValueTree handle would share it with the message thread.
    for (const auto& id : devices)
    {
        auto* device = configuration.getDevice(id);
        if (device == nullptr || device->getKind() != DeviceData::kDeviceType_AudioInterface)
            continue;
        hasAudioDevice_ = true;
        for (const auto& plugin : device->getPluginObjects())
        {
            audioDevicePluginIds_.push_back(plugin->getID());
            audioDevicePlugins_.push_back(
                {0, plugin->getName(), plugin->getTree().getChildWithName(Ids::meterColor).createCopy()});
        }
        break;
    }
}

// Waits without a time limit, so deleting a saver in mid-save blocks until the files are written.
ConfigurationSaver::~ConfigurationSaver()
{
    // The worker touches only the saver's own copies; it must be done before they go.
    if (saveThread_ != nullptr)
        saveThread_->waitForThreadToExit(-1);
    saveThread_.reset();
    // A result already posted but not yet delivered finds its weak reference null and is dropped.
    masterReference.clear();
}

// Reports failure for the document alone; trouble with the audio-device settings goes to the
// trace. Those settings are brought up to date even when the document was unchanged or could not
// be written.
juce::Result ConfigurationSaver::saveConfiguration()
{
    if (file_.getFullPathName().isEmpty())
    {
        errors_.add("The configuration has no file to be saved to");
        return juce::Result::fail(errors_[0]);
    }
    cache_.refresh(file_);
    // Compares rendered XML rather than bytes, so a file that parses to the same content is left
    // alone. The existence check is needed because a missing file and an unreadable one both have
    // empty cached text.
    if (!(file_.existsAsFile() && cache_.path == file_.getFullPathName() && cache_.text == text_))
    {
        const auto written = DocumentFile::replaceWithText(file_, text_, beforeReplaceHook());
        if (written.failed())
            errors_.add(written.getErrorMessage());
        else
            cache_.refresh(file_);
    }
    saveAudioDeviceInfo();

    if (errors_.isEmpty())
        return juce::Result::ok();
    return juce::Result::fail(errors_[0].isNotEmpty() ? errors_[0] : juce::String("Unknown Error"));
}

// Each early return is a normal case with nothing to update, so it leaves a trace line and no
// error.
void ConfigurationSaver::saveAudioDeviceInfo()
{
    auto* trace = Singleton<Trace>::getInstance();
    const auto word = kPriority_Medium | kCategory_Basic;
    // A relative path becomes an empty File, which does not exist and so ends at the next check;
    // File itself expects absolute paths.
    const juce::File file = juce::File::isAbsolutePath(audioDeviceSettingsPath_)
                                ? juce::File(audioDeviceSettingsPath_)
                                : juce::File();
    if (audioDeviceSettingsPath_.isEmpty() || !file.exists())
    {
        trace->writeTrace(word, "ConfigurationSaver::saveAudioDeviceInfo - does not exist - %s",
                          audioDeviceSettingsPath_.toRawUTF8());
        return;
    }
    if (!hasDevices_)
    {
        trace->writeTrace(word, "ConfigurationSaver::saveAudioDeviceInfo - no devices");
        return;
    }
    if (!hasAudioDevice_)
    {
        trace->writeTrace(
            word, "ConfigurationSaver::saveAudioDeviceInfo - not using an audio device, nothing to save");
        return;
    }
    if (audioDeviceSettingsFile_ == nullptr)
    {
        trace->writeTrace(
            word, "ConfigurationSaver::saveAudioDeviceInfo - no access to audio-device settings files");
        return;
    }

    // The meters of the system's plug-ins in the system's order, with the configuration's
    // names and colours; meters of other plug-ins are dropped.
    const auto plan = [this](const std::vector<PluginID>& stored)
    {
        // Each update carries the meter's index in the stored list. With stored ids A, B, C and
        // system plug-ins C, A, the result is index 2 then index 0, and B is dropped.
        std::vector<AudioDeviceSettingsFile::MeterUpdate> meters;
        for (size_t p = 0; p < audioDevicePluginIds_.size(); ++p)
            for (size_t m = 0; m < stored.size(); ++m)
                if (stored[m] == audioDevicePluginIds_[p])
                    meters.push_back({static_cast<int>(m), audioDevicePlugins_[p].name,
                                      audioDevicePlugins_[p].meterColor});
        return meters;
    };
    const auto result = audioDeviceSettingsFile_->update(file, plan);
    // The document itself is saved; a settings file that could not be brought up to date
    // is the audio-device set-up's matter and is reported in the trace.
    if (result.failed())
        trace->writeTrace(word, "ConfigurationSaver::saveAudioDeviceInfo - not updated - %s - %s",
                          file.getFullPathName().toRawUTF8(), result.getErrorMessage().toRawUTF8());
}

// Returns at once. The saver must outlive the worker, which the destructor ensures by waiting for
// it.
void ConfigurationSaver::saveConfigurationAsync(std::function<void(juce::Result)> completion)
{
    juce::WeakReference<ConfigurationSaver> self(this);
    auto finished = [self, completion](juce::Result result)
    {
        if (self == nullptr)
            return;
        // The message can arrive while run() is still returning, so the thread has to end before
        // its object is deleted.
        self->saveThread_->waitForThreadToExit(-1);
        self->saveThread_.reset();
        if (completion)
            completion(result);
    };
    saveThread_ = std::make_unique<SaveThreadWithProgressWindow>(*this, finished);
    saveThread_->launchThread(juce::Thread::Priority::normal);
}

// Shown with a progress bar but no cancel button, so the user cannot break off a save halfway.
ConfigurationSaver::SaveThreadWithProgressWindow::SaveThreadWithProgressWindow(
    ConfigurationSaver& saver, std::function<void(juce::Result)> callback)
    : juce::ThreadWithProgressWindow(juce::translate("Saving..."), true, false, 10000, {}, nullptr),
      saver_(&saver), callback_(std::move(callback))
{
}

void ConfigurationSaver::SaveThreadWithProgressWindow::run()
{
    // A value below zero makes the bar show activity without a percentage, as the save has no
    // measurable steps.
    setProgress(-1.0);
    const auto result = saver_->saveConfiguration();
    // A copy travels with the message, so deleting the window later leaves it alone.
    juce::MessageManager::callAsync([callback = callback_, result] { callback(result); });
}
