/*
 * Holds the four settings pages and applies them together on OK. The component owns the pages
 * itself, and the JUCE tab bar only shows them, so the destructor must take them off the bar
 * before they are freed.
 */
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

class AudioDevicesTab;
class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class DisplayTab;
class MeteringTab;
class SystemTab;

// The Preferences window's four tabs: "Metering", "Display", "System", "Audio Devices".
class SettingsTabbedComponent : public juce::TabbedComponent
{
public:
    // Passed to the Display, Metering and Audio Devices tabs but not to System; it includes
    // MeteringTab::kMaskMeterType (0x800).
    static constexpr uint32_t kControlMask = 0x1BFFFFF;

    SettingsTabbedComponent(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                            Configuration* configuration, juce::AudioDeviceManager& deviceManager);
    // Defined in the .cpp, where the tab classes are complete, as unique_ptr needs that to delete
    // them.
    ~SettingsTabbedComponent() override;

    // Writes every tab's values, in the order System, Display, Metering, Audio Devices.
    void applyAllTabs();

    SystemTab& getSystemTab() { return *systemTab_; }
    DisplayTab& getDisplayTab() { return *displayTab_; }
    MeteringTab& getMeteringTab() { return *meteringTab_; }
    AudioDevicesTab& getAudioDevicesTab() { return *audioDevicesTab_; }

private:
    juce::AudioDeviceManager& deviceManager_;
    std::unique_ptr<SystemTab> systemTab_;
    std::unique_ptr<DisplayTab> displayTab_;
    std::unique_ptr<MeteringTab> meteringTab_;
    std::unique_ptr<AudioDevicesTab> audioDevicesTab_;
};
