#include "bridge/app/GantryApplication.h"

#include <cstdlib>
#include <exception>
#include <iostream>

#include <signal.h>

#include "bridge/app/AudioDeviceShell.h"
#include "bridge/app/DemoRunner.h"
#include "bridge/app/DesktopSettingsAtStart.h"
#include "bridge/app/FileProblemAlerts.h"
#include "bridge/app/MTCReader.h"
#include "bridge/app/MainWindow.h"
#include "bridge/app/Settings.h"
#include "bridge/audiodevice/AddRemoveDeviceDialog.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"
#include "bridge/audiodevice/AudioDeviceSetupDialog.h"
#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/MeterSpacing.h"
#if JUCE_LINUX
#include "bridge/x11/KeyboardModifiers.h"
#include "bridge/x11/ModalWindowOrder.h"
#include "bridge/x11/QueuedEventsWake.h"
#include "bridge/x11/ScreenChanges.h"
#include "bridge/x11/WindowRepaints.h"
#include "bridge/x11/WindowSizeLimits.h"
#include "metering/KeptAudioDevices.h"
#endif
#include "display/QVRColours.h"
#include "display/WindowManagerEvents.h"
#include "display/WorkArea.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"
#include "foundation/QuitSignals.h"
#include "foundation/StartupOptions.h"
#include "foundation/Trace.h"
#include "foundation/UUID.h"
#include "foundation/UserFolders.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;

juce::File documentsFolder()
{
    return qvr::userDocumentsFolder();
}

// The folder of the application bundle (macOS) or of the executable.
juce::File applicationBundleDirectory()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile);
#else
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
#endif
}

// The file in Documents when it exists there, else the fallback (not tested for existence).
juce::File documentsOr(const char* name, const juce::File& fallbackFolder)
{
    const auto inDocuments = documentsFolder().getChildFile(name);
    if (inDocuments.getFullPathName().isNotEmpty() && inDocuments.existsAsFile())
        return inDocuments;
    return fallbackFolder.getChildFile(name);
}

void step(const char* what)
{
    TRACE(kBasic, "GantryApplication::initialise - %s", what);
}

void down(const char* what)
{
    TRACE(kBasic, "GantryApplication::shutdown - %s", what);
}
} // namespace

GantryApplication::GantryApplication() = default;

GantryApplication::~GantryApplication()
{
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    cancelPendingUpdate();
    stopTimer();
}

GantryApplication* GantryApplication::getInstance()
{
    return dynamic_cast<GantryApplication*>(juce::JUCEApplicationBase::getInstance());
}

juce::File GantryApplication::startupOptionsFile()
{
    return documentsOr(kOptionsFileName, applicationBundleDirectory());
}

juce::File GantryApplication::traceConfigurationFile()
{
    return documentsOr(kTraceConfigFileName, applicationBundleDirectory().getParentDirectory());
}

juce::File GantryApplication::traceOutputFile()
{
    return documentsFolder().getChildFile(kTraceOutputFileName);
}

int GantryApplication::getSpacingBetweenMeters()
{
    if (auto* app = getInstance(); app != nullptr && app->settings_ != nullptr)
        return ::getSpacingBetweenMeters(*app->settings_);
    return sSpacingBetweenMetersStandard.value;
}

void GantryApplication::initialise(const juce::String& commandLine)
{
    // A display named but not to be opened: said before anything reads or writes a file.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const char* display = std::getenv("DISPLAY");
        std::cerr << "tessel-gantry: cannot open display \"" << (display != nullptr ? display : "") << "\""
                  << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
    DesktopSettingsAtStart::askTheUsersStore();
    started_ = true;
#if JUCE_LINUX
    windowRepaints_ = std::make_unique<WindowRepaints>();
    queuedEventsWake_ = std::make_unique<QueuedEventsWake>();
    modalWindowOrder_ = std::make_unique<ModalWindowOrder>([this] { windowRepaints_->stackingChanged(); });
    modifierRefresh_ = std::make_unique<keyboard_modifiers::RefreshOnFocusChange>();
    // The focus arriving reads the modifier keys again (a key the window manager binds, Alt+F4,
    // left Alt held for the library).
    windowManagerEvents_ = std::make_unique<WindowManagerEvents>([] { keyboard_modifiers::refresh(); });
    windowSizeLimits_ = std::make_unique<WindowSizeLimits>();
    screenChanges_ = std::make_unique<ScreenChanges>(
        [this]
        {
            if (mainWindow_ != nullptr)
                mainWindow_->workAreaChanged();
        });
#endif

    // "--demo": the demo runs on a new template in place of the remembered systems.
    const bool demo = juce::StringArray::fromTokens(commandLine, true).contains("--demo");
    QuitSignals::install([this](int signalNumber) { onQuitSignal(signalNumber); });

    // Start-up options first, so that every option read below has its value; then tracing.
    Singleton<StartupOptions>::getInstance()->initialize(
        startupOptionsFile().getFullPathName().toStdString());
    try
    {
        Singleton<Trace>::getInstance()->initializeWithFile(
            traceConfigurationFile().getFullPathName().toStdString(),
            traceOutputFile().getFullPathName().toStdString());
    }
    catch (const std::exception&)
    {
        // An output file that cannot be opened leaves the bridge without tracing, not without work.
    }
    if (const auto& problem = Singleton<StartupOptions>::getInstance()->getReadProblem(); !problem.empty())
        TRACE(kPriority_High | kCategory_Basic, "GantryApplication - start-up options: %s", problem.c_str());
    step("start");

    // Built-in gradients, the settings, then the gradients kept in them.
    QVRColours::initMeterColors();
    settings_ = std::make_unique<Settings>();
    settings_->setSaveFailureHandler([file = settings_->getFile()](const juce::Result& result)
                                     { FileProblemAlerts::showSettingsSaveFailure(result, file); });
    step("settings read");
    QVRColours::addGradientsFromSettings(settings_->getPropertiesFile(), Settings::kMeterColors);

    // The audio device and its meters; start-up goes on whatever it found.
    initAudioDeviceManager();

    mtcReader_ = std::make_shared<ovk::MTCReader>();
    mtcReader_->openSelectedInput(*settings_);
    mtcReader_->loadTimecodeList(*settings_);
    demoRunner_ = std::make_unique<DemoRunner>(*settings_);

    clientMgr_ = std::make_unique<BridgeClientMgr>(*settings_);
    clientMgr_->start();
    step("client manager started");

    commandManager_ = std::make_unique<juce::ApplicationCommandManager>();
    commandManager_->registerAllCommandsForTarget(this);
    menuModel_ = std::make_unique<MainMenuModel>(*commandManager_);

    // An empty configuration and its window.
    if (demo)
        configuration_ =
            std::make_unique<ConfigurationTemplate>(audioDeviceMeterMgr_.get(), ".qvrtmp", *settings_);
    else
        configuration_ =
            std::make_unique<ConfigurationBasic>(audioDeviceMeterMgr_.get(), ".qvrcfg", *settings_);
    // Titled as a new configuration's (a template's in demo mode): window managers and task
    // bars show an untitled window as "Unnamed Window".
    makeMainWindow(getNewWindowTitle(demo));
    step("main window made");

    // The remembered systems; without any, the dialog that adds them opens (modal, but
    // start-up goes on).
    if (!demo && !addRememberedSystems())
        showAddRemoveDevices();

    // The client manager and the audio-device meter manager follow the configuration.
    configurationTree_ = configuration_->tree_;
    configurationTree_.addListener(this);
    clientMgr_->setConfiguration(configuration_.get());
    const bool newGradient = addAudioDeviceMetersAndGradients();
    if (audioDeviceMeterMgr_ != nullptr)
        audioDeviceMeterMgr_->setConfiguration(configuration_.get());
    if (newGradient)
        storeGradients();

    // Handed to the client manager again: systems that got no client the first time retry.
    configuration_->configurationName_ = juce::String();
    clientMgr_->setConfiguration(configuration_.get());
    mainWindow_->setConfiguration(configuration_.get());
    // What start-up put in comes from the settings: nothing the engineer has to save yet.
    configuration_->setUnsavedChanges(false);
    triggerAsyncUpdate();
    startTimer(5000);
    if (demo)
    {
        demoRunner_->start(*configuration_);
        step("demo started");
    }
    step("done");
    FileProblemAlerts::showStartupProblems(*settings_);
    // Asked once every window of start-up is up, as the alert above: the foremost modal
    // window, it stands above them (asked earlier, the main window and the systems dialog
    // opened over it and the dialog took its clicks).
    if (const auto newFolder = AudioDeviceShell::settingsFolder(),
        oldFolder = AudioDeviceShell::oldSettingsFolder();
        AudioDeviceShell::folderQuestionDue(newFolder, oldFolder))
        AudioDeviceShell::askFolderQuestion(mainWindow_.get(), oldFolder, newFolder, {});

    // A document named on the command line is opened as a request would open it.
    if (commandLine.trim().isNotEmpty())
        anotherInstanceStarted(commandLine);
}

void GantryApplication::initAudioDeviceManager()
{
    AudioDeviceShell::prepareSettingsFolder(AudioDeviceShell::settingsFolder(),
                                            AudioDeviceShell::oldSettingsFolder());
    if (audioDeviceManager_ == nullptr || audioDeviceMeterMgr_ == nullptr)
    {
        TRACE(kBasic, "GantryApplication::initAudioDeviceManager - ERROR NO DEVICE MANAGER");
        audioDeviceManager_ = std::make_unique<KeptDeviceManager>();
        audioDeviceMeterMgr_ = std::make_unique<AudioDeviceMeterMgr>(*audioDeviceManager_, nullptr);
    }
    audioDeviceMeterMgr_->onDeviceGoneChanged = [this] { showAudioDeviceNotice(); };
    const auto restored = AudioDeviceShell::restoreLastSetUp(*audioDeviceManager_, *audioDeviceMeterMgr_,
                                                             *settings_, AudioDeviceShell::settingsFolder());
    auto* device = audioDeviceManager_->getCurrentAudioDevice();
    TRACE(kBasic, "GantryApplication::initAudioDeviceManager - restored %d, device %s, %d meters",
          static_cast<int>(restored), device != nullptr ? device->getName().toRawUTF8() : "none",
          static_cast<int>(audioDeviceMeterMgr_->getAudioDeviceInfo().meters.size()));
}

void GantryApplication::showAudioDeviceNotice()
{
    if (mainWindow_ == nullptr)
        return;
    if (audioDeviceMeterMgr_ == nullptr || !audioDeviceMeterMgr_->isDeviceGone())
    {
        mainWindow_->setNotice({});
        return;
    }
    mainWindow_->setNotice(juce::translate("Audio device") + " \"" +
                           audioDeviceMeterMgr_->getGoneDeviceName() + "\" " +
                           juce::translate("is gone - metering resumes when it is back"));
}

bool GantryApplication::addRememberedSystems()
{
    const auto remembered = RememberedSystems::read(*settings_);
    for (const auto& [id, name] : remembered)
        configuration_->addDevice(id, name);
    const int count = static_cast<int>(remembered.size());
    TRACE(kBasic, "GantryApplication::initialise - %d remembered systems, %d in the configuration", count,
          static_cast<int>(configuration_->getDevices().size()));
    return count > 0;
}

bool GantryApplication::addAudioDeviceMetersAndGradients()
{
    bool added = false;
    for (const auto& id : configuration_->getDevices())
    {
        Device* device = configuration_->getDevice(id);
        if (device == nullptr)
            continue;
        if (audioDeviceMeterMgr_ != nullptr && id == audioDeviceMeterMgr_->getAudioDeviceInfo().deviceID)
        {
            device->setKind(DeviceData::kDeviceType_AudioInterface);
            // Remembered while set-ups without a display name left their column untitled.
            if (device->getName().empty())
                device->setName(shownName(audioDeviceMeterMgr_->getAudioDeviceInfo()));
            AudioDeviceSystem::addMeterPlugins(*configuration_, *audioDeviceMeterMgr_, id);
            TRACE(kBasic, "GantryApplication::initialise - audio interface %s with %d meters",
                  device->getName().c_str(), static_cast<int>(device->getPlugins().size()));
        }
        for (const auto& pluginId : device->getPlugins())
            if (Plugin* plugin = configuration_->getPlugin(pluginId); plugin != nullptr)
            {
                const auto colour = plugin->getTree().getChildWithName(Ids::meterColor);
                if (colour.isValid() && QVRColours::addGradientsIfNotPresent(colour))
                    added = true;
            }
    }
    return added;
}

void GantryApplication::storeGradients()
{
    juce::ValueTree all(Ids::meterColors);
    for (const auto& definition : QVRColours::gradientDefinitions_)
        all.appendChild(std::get<2>(definition).createCopy(), nullptr);
    if (auto xml = all.createXml())
        settings_->setValue(Settings::kMeterColors, xml->toString());
}

void GantryApplication::showAddRemoveDevices()
{
    TRACE(kBasic, "GantryApplication::showAddRemoveDevices");
    // Not over the About box, the Preferences window or itself; nothing to add to without
    // a configuration.
    if (isOpen(addRemoveDevicesWindow_) || isOpen(aboutWindow_) || isOpen(preferencesWindow_) ||
        configuration_ == nullptr)
        return;
    // Modal without blocking; it deletes itself when dismissed.
    auto* dialog = new AddRemoveDeviceDialog(configuration_.get(), clientMgr_.get(),
                                             audioDeviceMeterMgr_.get(), *settings_);
    addRemoveDevicesWindow_ = dialog;
    work_area::centre(*dialog, 400, 400);
}

void GantryApplication::showAudioDeviceSettings()
{
    const auto newFolder = AudioDeviceShell::settingsFolder();
    const auto oldFolder = AudioDeviceShell::oldSettingsFolder();
    if (AudioDeviceShell::folderQuestionDue(newFolder, oldFolder))
    {
        AudioDeviceShell::askFolderQuestion(mainWindow_.get(), oldFolder, newFolder,
                                            [this](bool copied)
                                            {
                                                if (copied)
                                                    openAudioDeviceSetupWindow();
                                            });
        return;
    }
    openAudioDeviceSetupWindow();
}

void GantryApplication::openAudioDeviceSetupWindow()
{
    TRACE(kBasic, "GantryApplication::showAudioDeviceSettings");
    if (audioDeviceSetupWindow_ != nullptr)
        return;
    // Modal without blocking; it deletes itself when dismissed.
    auto* dialog = new AudioDeviceSetupDialog(audioDeviceManager_.get(), audioDeviceMeterMgr_.get(),
                                              configuration_.get(), *settings_);
    audioDeviceSetupWindow_ = dialog;
    work_area::centre(*dialog, 950, 790);
}

void GantryApplication::updateAudioDeviceInfoInCurrentConfiguration(const AudioDeviceInfo& info)
{
    // The meter manager holds this set-up already; the system is rebuilt from it.
    juce::ignoreUnused(info);
    if (audioDeviceMeterMgr_ != nullptr)
        AudioDeviceSystem::rebuild(configuration_.get(), *audioDeviceMeterMgr_);
}

void GantryApplication::onQuitSignal(int signalNumber)
{
    TRACE(kBasic, "GantryApplication - %s received, quitting", signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    quit();
}

void GantryApplication::shutdown()
{
    if (!started_)
        return;
    down("start");
    stopTimer();
    // A set-up's save chooser still shown goes while the library can still close it.
    AudioDeviceSettingsFolder::closeChooser();
    AudioDeviceShell::stopFolderCopy();
    if (demoRunner_ != nullptr)
        demoRunner_->stop();
    demoRunner_.reset();
    down("demo stopped");
    // A quit by signal can come while a dialog is open; it refers to the configuration, the
    // client manager and the settings, so it goes before them.
    for (auto* window : {addRemoveDevicesWindow_.getComponent(), audioDeviceSetupWindow_.getComponent(),
                         aboutWindow_.getComponent(), preferencesWindow_.getComponent(),
                         createGroupWindow_.getComponent(), saveDialog_.getComponent()})
        delete window;
    fileChooser_.reset();
    templateCopy_.reset();
    down("dialogs closed");
#if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu(nullptr, nullptr, {});
#endif
    if (mainWindow_ != nullptr)
    {
        mainWindow_->setMenuBar(nullptr);
        if (menuKeys_ != nullptr)
            mainWindow_->removeKeyListener(menuKeys_.get());
    }
    menuModel_.reset();
    menuKeys_.reset();
    commandManager_.reset();
    down("command manager deleted");
    mainWindow_.reset();
    down("main window deleted");
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    configurationTree_ = {};
    configuration_.reset();
    down("configuration deleted");
    clientMgr_.reset();
    down("client manager deleted");
    audioDeviceMeterMgr_.reset();
    down("audio-device meter manager deleted");
    mtcReader_.reset();
    down("timecode reader released");
    audioDeviceManager_.reset();
    down("audio device manager deleted");
    settings_.reset();
    down("settings deleted");
#if JUCE_LINUX
    screenChanges_.reset();
    windowSizeLimits_.reset();
    windowManagerEvents_.reset();
    modifierRefresh_.reset();
    modalWindowOrder_.reset();
    queuedEventsWake_.reset();
    windowRepaints_.reset();
#endif
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    QuitSignals::remove();
    down("done");
}
