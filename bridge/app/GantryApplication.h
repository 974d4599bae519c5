#pragma once

#include <functional>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/app/GantryCommands.h"
#include "bridge/audiodevice/AudioDeviceInfo.h"

class AudioDeviceMeterMgr;
class BridgeClientMgr;
class DemoRunner;
class Configuration;
class MainWindow;
class SaveDialog;
class Settings;
namespace ovk
{
class MTCReader;
}
#if JUCE_LINUX
class ModalWindowOrder;
class QueuedEventsWake;
class WindowRepaints;
class WindowManagerEvents;
class WindowSizeLimits;
class ScreenChanges;
namespace keyboard_modifiers
{
class RefreshOnFocusChange;
}
#endif

// The bridge application "Tessel Gantry": it owns every long-lived object of the bridge
// (the settings, the client manager, the audio device manager and the audio-device meter
// manager, the MIDI timecode reader, the command manager, the one open configuration and its
// main window, the demo runner), brings
// them up in one fixed order in initialise and takes them down in one fixed order in
// shutdown. Other parts reach them through getInstance().
//
// SIGINT and SIGTERM end the message loop, so a stopped bridge still shuts down in order.
// Message thread only.
class GantryApplication : public juce::JUCEApplication,
                          private juce::AsyncUpdater,
                          private juce::ValueTree::Listener,
                          private juce::Timer
{
public:
    static constexpr const char* kOptionsFileName = "TesselGantryStartupOptions.xml";
    static constexpr const char* kTraceConfigFileName = "TesselGantry.config";
    static constexpr const char* kTraceOutputFileName = "TesselGantry.out";
    static constexpr const char* kVersion = "3.0.5.0";

    GantryApplication();
    ~GantryApplication() override;

    // The running application, or null (tests, another application).
    static GantryApplication* getInstance();

    const juce::String getApplicationName() override { return "Gantry"; }
    const juce::String getApplicationVersion() override { return kVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // A document path on the command line is opened once start-up is done.
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    // An open-document request: one path (relative to the working folder) of a ".qvrcfg"
    // or ".qvrtmp" file; options, several paths and other files are ignored.
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Closes the configuration (asking about unsaved changes), then quits.
    void systemRequestedQuit() override;

    // The commands: the framework's quit command and the 29 of GantryCommands.
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;
    GantryCommands::State getCommandState() const;

    // The life cycle of the one open configuration. Replacing or ending it always goes
    // through closeConfiguration, which asks about unsaved changes (the "Unsaved Changes"
    // prompt), closes the configuration and its window and then runs `then` (dropped when
    // the user cancels, a save fails or a prompt is showing already).
    void closeConfiguration(std::function<void()> then);
    void newConfiguration(bool isTemplate, bool showAddRemove);
    // "Open...": asks for a file; a cancelled chooser changes nothing.
    void openConfiguration();
    // "Open Last...": the newest recent document, when it still exists.
    void openLastConfiguration();
    // Reads the document into a new configuration first: a document that cannot be read is
    // reported and the open configuration stays. Otherwise closes the open one (with the
    // prompt) and shows the document. False when the read failed.
    bool openDocument(const juce::File& file);
    // "Run": a new template in demo mode, after the close.
    void DemoRun();
    // "Gantry: Configuration - Studio A" for Studio A.qvrcfg.
    static juce::String getWindowTitle(const juce::File& file);
    // The title of a new configuration's or template's window, which has no document yet:
    // "Gantry: Configuration", "Gantry: Template".
    static juce::String getNewWindowTitle(bool isTemplate);
    // Whether a path may be opened as a document (the extension, case ignored).
    static bool isDocumentPath(const juce::File& file);
    // The one path of an open-document request, or nothing.
    static juce::File documentOfRequest(const juce::String& request, const juce::File& workingFolder);

    // The files start-up reads and writes, in the order it looks for them.
    static juce::File startupOptionsFile();
    static juce::File traceConfigurationFile();
    static juce::File traceOutputFile();

    // The gap in pixels between meter strips, from the running application's settings.
    static int getSpacingBetweenMeters();

    // Opens the dialog that adds and removes systems.
    void showAddRemoveDevices();
    // The "Audio Device Settings..." command: the copy question when due, else the window.
    void showAudioDeviceSettings();
    // Rebuilds the audio interface's system of the open configuration.
    void updateAudioDeviceInfoInCurrentConfiguration(const AudioDeviceInfo& info);

    Settings* getSettings() const { return settings_.get(); }
    BridgeClientMgr* getClientMgr() const { return clientMgr_.get(); }
    Configuration* getConfiguration() const { return configuration_.get(); }
    MainWindow* getMainWindow() const { return mainWindow_.get(); }
    juce::AudioDeviceManager* getAudioDeviceManager() const { return audioDeviceManager_.get(); }
    AudioDeviceMeterMgr* getAudioDeviceMeterMgr() const { return audioDeviceMeterMgr_.get(); }
    juce::ApplicationCommandManager* getCommandManager() const { return commandManager_.get(); }
    const std::shared_ptr<ovk::MTCReader>& getMTCReader() const { return mtcReader_; }
    DemoRunner* getDemoRunner() const { return demoRunner_.get(); }
    juce::MenuBarModel* getMenuModel() const { return menuModel_.get(); }
    SaveDialog* getSaveDialog() const;
    juce::Component* getAboutWindow() const { return aboutWindow_.getComponent(); }
    juce::Component* getPreferencesWindow() const { return preferencesWindow_.getComponent(); }
    juce::Component* getCreateGroupWindow() const { return createGroupWindow_.getComponent(); }
    juce::Component* getAddRemoveDevicesWindow() const { return addRemoveDevicesWindow_.getComponent(); }

    // The menu bar: "Setup", "View" and "Window" of command items. In the window on Linux,
    // led by the application menu ("Tessel Gantry": About Box..., Preferences..., Quit); the
    // native menu bar on macOS, whose application menu the system builds.
    class MainMenuModel : public juce::MenuBarModel
    {
    public:
        explicit MainMenuModel(juce::ApplicationCommandManager& commandManager);
        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
        void menuItemSelected(int, int) override {}

    private:
        juce::ApplicationCommandManager& commandManager_;
    };

private:
    void initAudioDeviceManager();
    // The main window's notice of an audio device that has gone, or none.
    void showAudioDeviceNotice();
    void openAudioDeviceSetupWindow();
    // Adds the systems remembered in "DeviceIDs"; false when there were none.
    bool addRememberedSystems();
    // The audio interface's meters for its system, and the gradients of every plug-in
    // entry; true when a gradient was new.
    bool addAudioDeviceMetersAndGradients();
    void storeGradients();
    void onQuitSignal(int signalNumber);
    // Demo, client manager, meter manager, window, configuration: in that order.
    void closeConfigurationNow();
    // Makes `configuration` the open one with a new window titled `title`.
    void adoptConfiguration(std::unique_ptr<Configuration> configuration, const juce::String& title);
    void makeMainWindow(const juce::String& title);
    void showAll(bool visible);
    void createGroup();
    void openPreferences();
    void openAbout();
    void clearRecentFiles();
    void saveConfiguration(bool saveAs);
    void saveAsTemplate();
    static bool isOpen(const juce::Component::SafePointer<juce::Component>& window);

    void handleAsyncUpdate() override;
    void timerCallback() override {}
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
    std::unique_ptr<MainMenuModel> menuModel_;
    // Gives the menu items their key equivalents in the main window.
    std::unique_ptr<juce::KeyListener> menuKeys_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<MainWindow> mainWindow_;
    juce::Component::SafePointer<juce::Component> addRemoveDevicesWindow_;
    juce::Component::SafePointer<juce::Component> audioDeviceSetupWindow_;
    juce::Component::SafePointer<juce::Component> aboutWindow_;
    juce::Component::SafePointer<juce::Component> preferencesWindow_;
    juce::Component::SafePointer<juce::Component> createGroupWindow_;
    juce::Component::SafePointer<juce::Component> saveDialog_;
    std::unique_ptr<juce::FileChooser> fileChooser_;
    // A basic configuration's copy being saved as a template.
    std::unique_ptr<Configuration> templateCopy_;
    std::unique_ptr<Configuration> configuration_;
    juce::ValueTree configurationTree_;
    std::unique_ptr<BridgeClientMgr> clientMgr_;
    std::unique_ptr<juce::AudioDeviceManager> audioDeviceManager_;
    std::unique_ptr<AudioDeviceMeterMgr> audioDeviceMeterMgr_;
    // Shared with the main window and the Preferences window.
    std::shared_ptr<ovk::MTCReader> mtcReader_;
    // Made with the settings it writes back, and gone before them.
    std::unique_ptr<DemoRunner> demoRunner_;
    juce::TooltipWindow tooltipWindow_{nullptr, 700};
#if JUCE_LINUX
    // On X11: keep the modal windows stacked in their order, every window painted whole once
    // another closed or was restacked, no window system event waiting unheard, and the
    // modifier keys true to the keyboard, also once a window manager's key closed a window; a
    // window manager's close of the file chooser is its Cancel; every window within its size
    // limits whatever resizes it; the screen and its work area followed as they change.
    std::unique_ptr<ModalWindowOrder> modalWindowOrder_;
    std::unique_ptr<WindowRepaints> windowRepaints_;
    std::unique_ptr<QueuedEventsWake> queuedEventsWake_;
    std::unique_ptr<keyboard_modifiers::RefreshOnFocusChange> modifierRefresh_;
    std::unique_ptr<WindowManagerEvents> windowManagerEvents_;
    std::unique_ptr<WindowSizeLimits> windowSizeLimits_;
    std::unique_ptr<ScreenChanges> screenChanges_;
#endif
    // Start-up went past its check of the display: there is something to shut down.
    bool started_ = false;
};
