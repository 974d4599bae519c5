#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/core/BridgeSettings.h"
#include "display/FileNameFocus.h"
#if JUCE_LINUX
#include "bridge/x11/ChooserPlacement.h"
#endif
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"

juce::File AudioDeviceSettingsFolder::get()
{
    // No home at all: no folder, rather than one in "/".
    const auto documents = qvr::userDocumentsFolder();
    return documents == juce::File() ? juce::File() : documents.getChildFile("Gantry Device Settings");
}

juce::File AudioDeviceSettingsFolder::fileForName(const juce::File& folder, const juce::String& name)
{
    auto legal = juce::File::createLegalFileName(name).trim();
    // Names made only of dots would name the folder or its parent.
    if (legal.isEmpty() || legal.containsOnly("."))
        legal = "Audio Device";
    return folder.getChildFile(legal + ".xml");
}

namespace
{
// The chooser shown, and the focus on its name field; at most one at a time. The
// application closes it before it shuts down: a chooser still open when the library's modal
// windows are torn down was deleted from within their teardown (an invalid free at quit).
struct OpenChooser
{
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<FileNameFocus> focus;
#if JUCE_LINUX
    std::unique_ptr<ovk::ChooserPlacement> placement;
#endif
};

OpenChooser& openChooser()
{
    static OpenChooser open;
    return open;
}

void launchFileChooser(const juce::File& start, std::function<void(const juce::File&)> done)
{
    AudioDeviceSettingsFolder::closeChooser();
    auto& open = openChooser();
    open.chooser = std::make_unique<juce::FileChooser>(juce::translate("Save File"), start, juce::String());
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::warnAboutOverwriting;
    auto* launched = open.chooser.get();
    open.chooser->launchAsync(flags,
                              [launched, done = std::move(done)](const juce::FileChooser& fc)
                              {
                                  const auto chosen = fc.getResult();
                                  // Not deleted from within its own completion: after it.
                                  juce::MessageManager::callAsync(
                                      [launched]
                                      {
                                          if (openChooser().chooser.get() == launched)
                                              AudioDeviceSettingsFolder::closeChooser();
                                      });
                                  done(chosen);
                              });
    open.focus = std::make_unique<FileNameFocus>();
#if JUCE_LINUX
    open.placement = std::make_unique<ovk::ChooserPlacement>();
#endif
}
} // namespace

void AudioDeviceSettingsFolder::closeChooser()
{
    auto& open = openChooser();
#if JUCE_LINUX
    open.placement.reset();
#endif
    open.focus.reset();
    open.chooser.reset();
}

AudioDeviceSettingsFolder::Chooser& AudioDeviceSettingsFolder::chooser()
{
    static Chooser current = launchFileChooser;
    return current;
}

void AudioDeviceSettingsFolder::saveAs(const AudioDeviceInfo& info, BridgeSettings& settings,
                                       const juce::File& folder, std::function<void()> chosenDone)
{
    TRACE(kCategory_Basic | kPriority_Medium, "GantryApplication::saveAsAudioDeviceInfo");
    folder.createDirectory();
    chooser()(folder.getChildFile("New Meter Configuration"),
              [info, &settings, chosenDone](const juce::File& chosen)
              {
                  if (chosen == juce::File())
                      return;
                  auto write = [info, &settings, chosenDone](const juce::File& file)
                  {
                      // A set-up that was not written changes nothing in use: the settings
                      // keep naming the file that is there, the caller keeps its set-up and
                      // the user may try again.
                      if (!AudioDeviceSettingsFolder::save(info, file))
                          return;
                      settings.setValue(BridgeSettingKeys::sLastAudioDeviceSettings, file.getFullPathName());
                      if (chosenDone)
                          chosenDone();
                  };
                  if (chosen.getFileExtension() == ".xml")
                      return write(chosen);
                  // The chooser asked about the name it showed; the name with ".xml" is
                  // another file, which is replaced only when the user agrees as well.
                  const juce::File file(chosen.getFullPathName() + ".xml");
                  if (!file.exists())
                      return write(file);
                  juce::AlertWindow::showOkCancelBox(
                      juce::MessageBoxIconType::WarningIcon, juce::translate("File already exists"),
                      juce::translate("There's already a file called: FLNM")
                              .replace("FLNM", file.getFullPathName()) +
                          "\n\n" + juce::translate("Are you sure you want to overwrite it?"),
                      juce::translate("Overwrite"), juce::translate("Cancel"), nullptr,
                      juce::ModalCallbackFunction::create(
                          [write, file](int result)
                          {
                              if (result != 0)
                                  write(file);
                          }));
              });
}

void AudioDeviceSettingsFolder::showReadFailure(const juce::Result& why)
{
    TRACE(kCategory_Basic | kPriority_Medium, "AudioDeviceSettingsFolder - set-up not read - %s",
          why.getErrorMessage().toRawUTF8());
    juce::AlertWindow::showMessageBoxAsync(
        juce::MessageBoxIconType::WarningIcon, juce::translate("Audio Device Settings Not Read"),
        juce::translate("Tessel Gantry could not use an audio-device set-up file.") + "\n\n" +
            why.getErrorMessage() + "\n\n" +
            juce::translate("Choose or make a set-up in Audio Device Settings."));
}

juce::String AudioDeviceSettingsFolder::saveFailureText(const juce::Result& written, bool hadFile)
{
    // Only a file that was there before the write is left as it was.
    return written.getErrorMessage() +
           (hadFile ? "\n\n" + juce::translate("The previous file is unchanged.") : juce::String());
}

bool AudioDeviceSettingsFolder::save(const AudioDeviceInfo& info, const juce::File& file)
{
    const bool hadFile = file.existsAsFile();
    const auto written = AudioDeviceInfoSerializer::serialize(info, file);
    if (written.failed())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               juce::translate("Audio Device Settings Not Saved"),
                                               saveFailureText(written, hadFile));
    return written.wasOk();
}
