// The standalone plug-in ("sprig-meter"): JUCE's standalone window around one instance,
// behind a command line of its own. "--help" and "--version" are answered before anything
// starts (no display, no settings or trace files); without a display it says so and fails
// instead of making a window it cannot show. On a machine whose JACK server is running,
// a first start meters JACK (its ALSA cards are the server's then).
//
// The input is metered from the first start. Against a feedback loop from its outputs back
// to its inputs, the program keeps its outputs silent instead of muting its input (as JUCE's
// window would, with meters that then read nothing) until the user chooses "Pass Input to
// Outputs" in the Options menu; the choice is kept in the program's settings.
//
// Its state choosers (Options > "Save current state...", "Load a saved state...") are the
// library's own, as the bridge's are, and answer as the bridge's do: the window manager's close
// (Alt+F4) and Escape in the file-name field are Cancel, and the focus starts in that field.
//
// A device that goes away under it (its JACK server quit or was killed) puts the meter at the
// floor and says so in the window's title; the device is opened again once it is back.
//
// SIGTERM and SIGINT quit it as closing its window does: the settings saved, status 0. Its
// settings file ("~/.config/Sprig Meter.settings") is read and saved through the checked
// properties file, so a FIFO or deeply nested XML in its place is set aside, not a hang or a
// crash; the saved audio set-up always names the device type and device in use, so that the
// next start opens the same one. A settings file it could not use, and the first save that
// fails, are told in an alert of its window (and on standard error), as the bridge tells them.
#include <cstring>
#include <iostream>
#include <memory>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

// Needs the modules above first (it is written to be included after them).
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "display/FileNameFocus.h"
#include "display/SettingsFileNotices.h"
#include "display/WindowManagerEvents.h"
#include "foundation/CheckedPropertiesFile.h"
#include "foundation/QuitSignals.h"
#include "foundation/ThreadChecks.h"
#include "foundation/UserFolders.h"
#include "metering/AudioDeviceWatch.h"
#include "plugin/PluginProcessor.h"
#include "plugin/standalone/DisplayCheck.h"
#include "plugin/standalone/ScreenFit.h"
#include "plugin/standalone/TitleBarLook.h"

namespace
{
constexpr const char* kProgramName = "sprig-meter";

void printUsage(std::ostream& out)
{
    out << "Usage: " << kProgramName << " [--help | --version]\n"
        << "\n"
        << JucePlugin_Name << " as a program of its own: it meters the inputs of an audio interface\n"
        << "(JACK or ALSA, chosen under Options > Audio/MIDI Settings) and offers them to Tessel\n"
        << "Gantry bridges on the network, as the plug-in does for a track.\n"
        << "\n"
        << "  --help     show this text and exit\n"
        << "  --version  show the version and exit\n";
}

// The JACK device type when a JACK server runs (it then lists the server's clients).
juce::AudioIODeviceType* runningJack(juce::AudioDeviceManager& devices)
{
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        if (type->getTypeName() != "JACK")
            continue;
        type->scanForDevices();
        if (!type->getDeviceNames(true).isEmpty() || !type->getDeviceNames(false).isEmpty())
            return type;
    }
    return nullptr;
}

// The program's settings keys: ours, and JUCE's input mute (its window reads it at start).
constexpr const char* kPassInputKey = "passInputToOutputs";
constexpr const char* kJuceMuteInputKey = "shouldMuteInput";

// Settles the feedback guard before JUCE's window reads its settings: the outputs carry the
// input only by the user's choice (a user who let the input through JUCE's own mute before,
// its key at false, keeps hearing it), and JUCE's input mute is off.
void guardOutputsInsteadOfInput(juce::PropertiesFile& settings)
{
    if (!settings.containsKey(kPassInputKey))
        settings.setValue(kPassInputKey, settings.containsKey(kJuceMuteInputKey) &&
                                             !settings.getBoolValue(kJuceMuteInputKey, true));
    settings.setValue(kJuceMuteInputKey, false);
}

// Runs the instance beside JUCE's own player so that the device's outputs never hold the
// input unless the user passes it on. JUCE's player copies the input into the output buffers
// it is given before the instance silences them; with JACK those are the ports' own buffers,
// which a client listening to them can read while a late period is still being processed (a
// loaded machine showed the input there in whole seconds). The window's player is left with
// no instance and a muted input, writing silence to the device; this player runs the instance
// on the device manager's scratch outputs, which the manager adds to the device's outputs
// after the period: silence, or the input once the user has chosen to pass it on.
class OutputGuardedPlayer
{
public:
    explicit OutputGuardedPlayer(juce::StandalonePluginHolder& holder) : holder_(holder) {}
    ~OutputGuardedPlayer() { stop(); }
    OutputGuardedPlayer(const OutputGuardedPlayer&) = delete;
    OutputGuardedPlayer& operator=(const OutputGuardedPlayer&) = delete;

    // Takes the holder's instance over (again after the window made a new one).
    void start()
    {
        TESSEL_ASSERT_MESSAGE_THREAD();
        holder_.stopPlaying();
        muteHoldersInput();
        holder_.deviceManager.addAudioCallback(&player_); // learns the device's rate and block
        player_.setProcessor(holder_.processor.get());
    }

    // Lets the instance go before the window deletes it.
    void stop()
    {
        TESSEL_ASSERT_MESSAGE_THREAD();
        holder_.deviceManager.removeAudioCallback(&player_);
        player_.setProcessor(nullptr);
    }

    // The holder sets its mute from JUCE's settings value, whose change reaches it later on
    // the message thread; it is muted again after that (the value is never offered to the user).
    void muteHoldersInput() { holder_.muteInput.store(true); }

private:
    juce::StandalonePluginHolder& holder_;
    juce::AudioProcessorPlayer player_;
};

// JUCE's standalone window with the feedback guard on the outputs: its Options menu carries
// the choice, and JUCE's input mute stays off (nor does its settings dialog offer it).
class MeterWindow : public juce::StandaloneFilterWindow
{
public:
    explicit MeterWindow(qvr::CheckedPropertiesFile& settings)
        : StandaloneFilterWindow(juce::JUCEApplication::getInstance()->getApplicationName(),
                                 juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                     juce::ResizableWindow::backgroundColourId),
                                 &guarded(settings), false),
          settings_(settings)
    {
        setLookAndFeel(&look_);
        QVRMeterAudioProcessor::setStandaloneOutputsPassInput(settings_.getBoolValue(kPassInputKey, false));
        offerNoInputMute();
        player_.start();
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<MeterWindow>(this)]
            {
                if (safe != nullptr)
                    safe->player_.muteHoldersInput();
            });
    }

    ~MeterWindow() override
    {
        player_.stop();
        setLookAndFeel(nullptr);
    }

    // The title clear of "Options"; a window that grew (the settings panel) stays on the
    // screen. Its size never passes the work area: the editor's limits count this frame.
    void resized() override
    {
        StandaloneFilterWindow::resized();
        standalone::TitleBarLook::fitOptionsButton(*this);
        standalone::keepOnScreen(*this);
    }

    static juce::String titleWhileGone()
    {
        return juce::JUCEApplication::getInstance()->getApplicationName() + " - " +
               TRANS("Audio Device Gone");
    }

private:
    enum MenuItem
    {
        kAudioSettings = 1,
        kSaveState,
        kLoadState,
        kResetState,
        kPassInput
    };

    static qvr::CheckedPropertiesFile& guarded(qvr::CheckedPropertiesFile& settings)
    {
        guardOutputsInsteadOfInput(settings);
        return settings;
    }

    // JUCE's settings dialog offers its input mute only to a processor it thinks can feed back.
    void offerNoInputMute() { pluginHolder->processorHasPotentialFeedbackLoop = false; }

    // JUCE's Options menu with the choice of what the outputs carry.
    void buttonClicked(juce::Button*) override
    {
        const bool passes = settings_.getBoolValue(kPassInputKey, false);
        juce::PopupMenu menu;
        menu.addItem(kAudioSettings, TRANS("Audio/MIDI Settings..."));
        menu.addItem(kPassInput, TRANS("Pass Input to Outputs"), true, passes);
        menu.addSeparator();
        menu.addItem(kSaveState, TRANS("Save current state..."));
        menu.addItem(kLoadState, TRANS("Load a saved state..."));
        menu.addSeparator();
        menu.addItem(kResetState, TRANS("Reset to default state"));
        menu.showMenuAsync(juce::PopupMenu::Options(),
                           [safe = juce::Component::SafePointer<MeterWindow>(this)](int result)
                           {
                               if (safe != nullptr)
                                   safe->choose(result);
                           });
    }

    void choose(int result)
    {
        if (result == kPassInput)
        {
            const bool pass = !settings_.getBoolValue(kPassInputKey, false);
            settings_.setValue(kPassInputKey, pass);
            settings_.saveIfNeeded();
            QVRMeterAudioProcessor::setStandaloneOutputsPassInput(pass);
            return;
        }
        if (result == kResetState)
            player_.stop(); // the window deletes the instance
        handleMenuResult(result);
        if (result == kSaveState || result == kLoadState)
            chooserFocus_ = std::make_unique<FileNameFocus>(); // the chooser just launched
        if (result == kResetState)
        {
            offerNoInputMute(); // a new processor, judged again
            player_.start();
        }
    }

    // The device no longer calls the instance: its meter would keep the last block for good.
    void deviceGoneChanged(bool gone)
    {
        TESSEL_ASSERT_MESSAGE_THREAD();
        if (gone)
            if (auto* meter = dynamic_cast<QVRMeterAudioProcessor*>(pluginHolder->processor.get()))
                meter->getLevelSource().resetToFloor();
        setName(gone ? titleWhileGone() : juce::JUCEApplication::getInstance()->getApplicationName());
    }

    standalone::TitleBarLook look_;
    qvr::CheckedPropertiesFile& settings_;
    std::unique_ptr<FileNameFocus> chooserFocus_;
    OutputGuardedPlayer player_{*pluginHolder};
    AudioDeviceWatch deviceWatch_{pluginHolder->deviceManager,
                                  [this](bool gone) { deviceGoneChanged(gone); }};
};

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp() = default;

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // A service manager or a log-out ends the program with SIGTERM, a terminal with SIGINT:
        // both quit it as its window's close button does.
        QuitSignals::install([this](int) { systemRequestedQuit(); });

        const auto options = settingsOptions();
        settings_ = std::make_unique<qvr::CheckedPropertiesFile>(qvr::propertiesFileFor(options), options);
        if (!settings_->isValidFile())
            std::cerr << kProgramName << ": " << settings_->getReadProblem() << std::endl;
        settings_->onSaveFailed = [this](const juce::Result& result) { tellSaveFailed(result); };
        // Read before the window saves a device set-up of its own. An empty one was saved by
        // earlier versions, which forgot a device they had not been told to choose.
        const bool firstStart = settings_->getValue(kAudioSetupKey).isEmpty();
        window_ = std::make_unique<MeterWindow>(*settings_);
        auto& devices = window_->getDeviceManager();
        if (firstStart)
            preferRunningJack(devices);
        window_->setVisible(true);
        windowManagerEvents_ = std::make_unique<WindowManagerEvents>();
        if (!settings_->isValidFile())
            SettingsFileNotices::showNotRead(getApplicationName(), settings_->getReadProblem(),
                                             "Its audio set-up has to be chosen again, and Pass Input to "
                                             "Outputs too if it was on.",
                                             window_.get());
    }

    void shutdown() override
    {
        // The window saves the audio set-up and the instance's state into the settings.
        const auto setup = window_ != nullptr ? setupInUse(window_->getDeviceManager()) : nullptr;
        windowManagerEvents_ = nullptr;
        window_ = nullptr;
        // No window can tell of a failure any more.
        if (settings_ != nullptr)
            settings_->onSaveFailed = [](const juce::Result& result)
            { std::cerr << kProgramName << ": " << result.getErrorMessage() << std::endl; };
        if (settings_ != nullptr && setup != nullptr && settings_->getValue(kAudioSetupKey).isEmpty())
            settings_->setValue(kAudioSetupKey, setup.get());
        if (settings_ != nullptr)
            settings_->saveIfNeeded();
        settings_ = nullptr;
        QuitSignals::remove();
    }

    void systemRequestedQuit() override
    {
        if (window_ != nullptr)
            window_->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
            return;
        }
        quit();
    }

private:
    static constexpr const char* kAudioSetupKey = "audioSetup";

    // Once per start: a disk that stays full would otherwise say so again at every change.
    void tellSaveFailed(const juce::Result& result)
    {
        std::cerr << kProgramName << ": " << result.getErrorMessage() << std::endl;
        if (saveFailureTold_)
            return;
        saveFailureTold_ = true;
        juce::MessageManager::callAsync(
            [result, file = settings_->getFile(),
             window = juce::Component::SafePointer<MeterWindow>(window_.get())]
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    SettingsFileNotices::showNotSaved(app->getApplicationName(), result, file,
                                                      window.getComponent());
            });
    }

    static juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8(JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        return options;
    }

    // The set-up to keep: JUCE's own once a device was chosen (from a saved set-up, the
    // settings dialog or a change of type). For the device it opened by itself at a first
    // start it has none and would save nothing, and the next start would take whatever comes
    // first again; that device is described as JUCE describes a chosen one.
    static std::unique_ptr<juce::XmlElement> setupInUse(juce::AudioDeviceManager& devices)
    {
        if (auto chosen = devices.createStateXml())
            return chosen;
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr)
            return nullptr;
        const auto setup = devices.getAudioDeviceSetup();
        auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
        xml->setAttribute("deviceType", devices.getCurrentAudioDeviceType());
        xml->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
        xml->setAttribute("audioInputDeviceName", setup.inputDeviceName);
        xml->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
        if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
            xml->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
        if (!setup.useDefaultInputChannels)
            xml->setAttribute("audioDeviceInChans", setup.inputChannels.toString(2));
        if (!setup.useDefaultOutputChannels)
            xml->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
        return xml;
    }

    // JUCE takes the first device type with devices, ALSA before JACK; with a JACK server
    // running, ALSA's cards belong to the server and the meter would get no audio.
    static void preferRunningJack(juce::AudioDeviceManager& devices)
    {
        auto* jack = runningJack(devices);
        if (jack == nullptr || devices.getCurrentAudioDeviceType() == jack->getTypeName())
            return;
        devices.setCurrentAudioDeviceType(jack->getTypeName(), true);
    }

    std::unique_ptr<qvr::CheckedPropertiesFile> settings_;
    std::unique_ptr<MeterWindow> window_;
    // The window manager's close of a state chooser is its Cancel.
    std::unique_ptr<WindowManagerEvents> windowManagerEvents_;
    bool saveFailureTold_ = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    // Once more now that JUCE's message loop has put in a Ctrl-C handler of its own, which
    // only raises a flag for that loop: a start held before the loop runs would never see it.
    QuitSignals::endAtOnceUntilInstalled();
    return new StandaloneApp();
}

int main(int argc, char* argv[])
{
    // Until the application takes them, a stop ends the program at once: nothing is open yet.
    QuitSignals::endAtOnceUntilInstalled();
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            printUsage(std::cout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0)
        {
            std::cout << JucePlugin_Name << " " << JucePlugin_VersionString << std::endl;
            return 0;
        }
    }
    // Before the display (its authority file is in the home) or JUCE reads HOME.
    qvr::settleHomeEnvironment();
    std::string reason;
    if (!standalone::displayAvailable(reason))
    {
        std::cerr << kProgramName << ": no display (" << reason << "); " << JucePlugin_Name
                  << " needs a desktop session to show its window" << std::endl;
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
