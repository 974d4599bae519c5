/*
 * Looks after the folder of audio set-up files and brings the last set-up back at start.
 * prepareSettingsFolder either creates the folder or reports that the copy question is due;
 * askFolderQuestion then puts the question and, on a yes, starts a job held in one shared slot
 * that also tells whether a copy runs. restoreLastSetUp reads the file named in the settings,
 * picks the device type, opens the device and passes the set-up to the meter manager, falling back
 * to a generated one when the file is missing.
 */
#include "bridge/app/AudioDeviceShell.h"

#include "bridge/app/FolderCopy.h"

#include <sys/stat.h>

#include <cerrno>

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"
#include "bridge/core/BridgeSettings.h"
#include "foundation/NetworkUtils.h"
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"

StartupOptionInt32 sAudioDeviceMaxInputChannels("AudioDeviceMaxInputChannels", 8);

namespace AudioDeviceShell
{
namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;

bool entryExists(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.exists();
}

// The copy that runs, until its result is in.
std::unique_ptr<FolderCopyJob>& folderCopy()
{
    // One slot shared by asking, running and stopping; null means that no copy runs, which is what
    // folderCopyRunning tests.
    static std::unique_ptr<FolderCopyJob> job;
    return job;
}

void reportCopy(const folder_copy::Result& result, const juce::File& oldFolder, const juce::File& newFolder)
{
    // Skipped entries are traced whether or not the copy succeeded; they do not by themselves
    // raise the alert below.
    for (const auto& skipped : result.skipped)
        TRACE(kBasic, "GantryApplication - settings folder copy skipped %s", skipped.toRawUTF8());
    if (result.ok())
    {
        TRACE(kBasic, "GantryApplication - settings folder copied, %d files, %d entries skipped",
              result.files, result.skipped.size());
        return;
    }
    TRACE(kBasic, "GantryApplication - settings folder not copied - %s", result.failure.toRawUTF8());
    juce::AlertWindow::showMessageBoxAsync(
        juce::MessageBoxIconType::WarningIcon, juce::translate("Audio Settings Folder Not Copied"),
        juce::translate("Tessel Gantry could not copy the folder") + " \"" + oldFolder.getFullPathName() +
            "\" " + juce::translate("to") + " \"" + newFolder.getFullPathName() + "\".\n\n" + result.failure +
            "\n\n" + juce::translate("The old folder is unchanged; the question comes again."));
}

juce::File documents()
{
    return qvr::userDocumentsFolder();
}

// Whether the path names something, whatever it is: a folder, a FIFO or a link that leads round
// in a loop is a set-up that cannot be read (and is said so), not a missing one that a default
// set-up may replace. A link to nothing names a missing file.
bool namesAnEntry(const juce::File& file)
{
    if (file == juce::File())
        return false;
    struct stat info = {};
    const auto& path = file.getFullPathName();
    // lstat looks at the entry itself without following a link, so a failure here means nothing
    // could be found under this path.
    if (::lstat(path.toRawUTF8(), &info) != 0)
        return false;
    // stat follows the link. A link to a missing target fails with ENOENT and counts as missing,
    // while a link to itself fails with ELOOP and counts as an entry, as does a target that may
    // not be reached for lack of permission.
    return ::stat(path.toRawUTF8(), &info) == 0 || errno != ENOENT;
}
} // namespace

juce::File settingsFolder()
{
    return AudioDeviceSettingsFolder::get();
}

juce::File oldSettingsFolder()
{
    return documents().getChildFile(kOldSettingsFolderName);
}

bool folderQuestionDue(const juce::File& newFolder, const juce::File& oldFolder)
{
    // Anything that exists under the new name, even a plain file, keeps the question from coming.
    return !entryExists(newFolder) && entryExists(oldFolder);
}

void askFolderQuestion(juce::Component* window, const juce::File& oldFolder, const juce::File& newFolder,
                       std::function<void(bool copied)> done)
{
    // On this path `done` is not called, so a caller must not wait for an answer to each request.
    if (folderCopyRunning())
    {
        TRACE(kBasic, "GantryApplication - the settings folder is being copied; asked nothing");
        return;
    }
    TRACE(kPriority_Medium | kCategory_Dante, "Request to automatically rename folder");
    const auto message =
        juce::translate("Starting with version 3.0, the Audio Device Settings folder has changed from ") +
        "\"" + juce::translate(kOldSettingsFolderName) + "\"" + juce::translate(" to ") + "\"" +
        juce::translate(kSettingsFolderName) + "\"";
    // With a callback given, the box returns at once and the answer arrives later: 1 for the copy
    // button, 0 for the other. The folders and `done` are captured by value because this call has
    // ended by then.
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, juce::translate("Upgrade Audio Settings Folder Name"),
        message, juce::translate("Automatically Copy"), juce::translate("Do Not Copy"), window,
        juce::ModalCallbackFunction::create(
            [oldFolder, newFolder, done = std::move(done)](int result)
            {
                // Answered twice (two questions open): one copy only.
                if (result != 1 || folderCopyRunning())
                {
                    // A refusal and a second yes during a running copy both report false; `done`
                    // may be empty.
                    if (done)
                        done(false);
                    return;
                }
                folderCopy() = std::make_unique<FolderCopyJob>(
                    oldFolder, newFolder,
                    [oldFolder, newFolder, done](const folder_copy::Result& copied)
                    {
                        // Its thread has ended; a question may come again.
                        folderCopy().reset();
                        reportCopy(copied, oldFolder, newFolder);
                        if (done)
                            done(copied.ok());
                    });
            }));
}

bool folderCopyRunning()
{
    return folderCopy() != nullptr;
}

void stopFolderCopy()
{
    folderCopy().reset();
}

bool prepareSettingsFolder(const juce::File& newFolder, const juce::File& oldFolder)
{
    // This test has to come before the folder is created: once the new folder exists the question
    // is no longer due, and the old set-ups would not be offered for copying.
    if (folderQuestionDue(newFolder, oldFolder))
        return true;
    if (!newFolder.isDirectory())
        newFolder.createDirectory();
    // Looks at the disk again instead of at the result of createDirectory, so a plain file
    // standing in the folder's place is traced too. Start-up goes on either way.
    if (!newFolder.isDirectory())
        TRACE(kBasic, "GantryApplication::initAudioDeviceManager - failed to create settings directory.");
    return false;
}

AudioDeviceInfo makeDefaultSetUp(juce::AudioIODevice& device)
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = device.getName().toStdString();
    info.audioDeviceName = device.getName().toStdString();
    info.audioDeviceType = kPlatformAudioDeviceType;
    info.sampleRate = static_cast<int>(device.getCurrentSampleRate());
    info.bufferSize = device.getCurrentBufferSizeSamples();
    const auto inputs = device.getInputChannelNames();
    info.numberOfChannels = inputs.size();
    info.eNetName.clear();
    info.danteTimeSource = 1;
    // Channel indexes count from 0 and names from 1: a device with two inputs gets "Meter 1"
    // mapped to channel 0 and "Meter 2" mapped to channel 1, each as a mono centre channel with
    // its own random id.
    for (int i = 0; i < inputs.size(); ++i)
    {
        AudioDeviceMeterInfo meter;
        meter.pluginID = PluginID::createRandom();
        meter.name = "Meter " + std::to_string(i + 1);
        meter.audioChannelSetFormat = kFormat_Mono;
        meter.channelMapping = {{i, juce::AudioChannelSet::centre}};
        info.meters.push_back(meter);
    }
    return info;
}

Restored restoreLastSetUp(juce::AudioDeviceManager& deviceManager, AudioDeviceMeterMgr& meterMgr,
                          BridgeSettings& settings, const juce::File& folder)
{
    const auto path = settings.getValue(BridgeSettingKeys::sLastAudioDeviceSettings, {});
    if (path.isEmpty())
        return Restored::noSetting;

    // A relative text names no file (juce::File would assert on it).
    const juce::File file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    AudioDeviceInfo info;
    std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> preferred;
    std::string adaptorName;
    const bool fileExists = namesAnEntry(file);
    if (fileExists)
    {
        // Start-up goes on with what the file gave; the user is told why it gave nothing more.
        if (const auto read = AudioDeviceInfoSerializer::read(file, info); read.failed())
            AudioDeviceSettingsFolder::showReadFailure(read);
        // A non-null `preferred` makes initialise try this device, rate and buffer size before any
        // default. Only the input name is filled in, since no outputs are requested.
        preferred = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup>();
        preferred->inputDeviceName = info.audioDeviceName;
        preferred->sampleRate = info.sampleRate;
        preferred->bufferSize = info.bufferSize;
        adaptorName = networkDisplayNameToAdaptorName(info.eNetName);
    }

    // The type is switched before initialise, because a device name is looked up among the devices
    // of the current type. An info.audioDeviceType that matches no available type leaves the
    // current one in place.
    if (deviceManager.getCurrentAudioDeviceType() != juce::String(info.audioDeviceType))
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == juce::String(info.audioDeviceType))
            {
                deviceManager.setCurrentAudioDeviceType(type->getTypeName(), true);
                break;
            }

    // Applies only to a set-up read from a file that names a network interface. It returns before
    // initialise and before the meter manager gets the set-up, so the manager keeps what it had.
    if (preferred != nullptr && !adaptorName.empty() &&
        !networkAdaptorNameExists(listNetworkInterfaces(), adaptorName))
    {
        juce::AlertWindow::showMessageBoxAsync(
            juce::MessageBoxIconType::WarningIcon, "Network Interface Not Available",
            "The network inteface " + juce::String(adaptorName) +
                " is not available. Please select an available newtork interface in the Audio Device "
                "Settings to set up Dante.");
        return Restored::networkInterfaceMissing;
    }

    // Asks for inputs only, up to the start-up option's count. With `preferred` null the default
    // device is opened; with it set, the default is the fallback should the preferred device fail
    // to open.
    deviceManager.initialise(sAudioDeviceMaxInputChannels.value, 0, nullptr, true, {}, preferred.get());

    // The file's set-up is handed over whether or not a device could be opened, so a unit that is
    // unplugged at start does not cost the user the meters.
    if (fileExists)
    {
        meterMgr.setAudioDeviceInfo(file.getFullPathName().toStdString(), info);
        return Restored::fromFile;
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return Restored::noDevice;
    const auto defaults = makeDefaultSetUp(*device);
    // The empty path tells this set-up apart from one that was loaded from a file.
    meterMgr.setAudioDeviceInfo({}, defaults);
    folder.createDirectory();
    // A device name may hold characters no file name can (JACK and ALSA names carry ':').
    const auto target = AudioDeviceSettingsFolder::fileForName(folder, device->getName());
    // The meter manager already has the fresh defaults at this point; a file kept here is neither
    // read nor changed, so its contents may differ from what is being metered.
    if (target.exists())
        TRACE(kBasic, "GantryApplication::initAudioDeviceManager - kept the existing set-up file %s",
              target.getFullPathName().toRawUTF8());
    else if (!AudioDeviceInfoSerializer::serialize(defaults, target))
        TRACE(kBasic, "GantryApplication::initAudioDeviceManager - could not write %s",
              target.getFullPathName().toRawUTF8());
    return Restored::defaultSetUp;
}

} // namespace AudioDeviceShell
