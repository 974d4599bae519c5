#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"

class AudioDeviceMeterMgr;
class BridgeClientMgr;
class DemoRunner;
class Configuration;
class MainWindow;
class Settings;
namespace ovk
{
class MTCReader;
}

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

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String&) override {}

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
    // Asks for a file name and writes a copy of the set-up there under a new DeviceID (the
    // set-up window has a Save As of its own, which keeps the DeviceID it applies).
    void saveAsAudioDeviceInfo(const AudioDeviceInfo& info);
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

private:
    void initAudioDeviceManager();
    void openAudioDeviceSetupWindow();
    // Adds the systems remembered in "DeviceIDs"; false when there were none.
    bool addRememberedSystems();
    // The audio interface's meters for its system, and the gradients of every plug-in
    // entry; true when a gradient was new.
    bool addAudioDeviceMetersAndGradients();
    void storeGradients();
    void onQuitSignal(int signalNumber);

    void handleAsyncUpdate() override;
    void timerCallback() override {}
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<MainWindow> mainWindow_;
    juce::Component::SafePointer<juce::Component> addRemoveDevicesWindow_;
    juce::Component::SafePointer<juce::Component> audioDeviceSetupWindow_;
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
};
