#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/app/MTCReader.h"
#include "display/QVRLookAndFeel.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class FocusMark;
class SettingsDialog;
class SettingsTabbedComponent;

// The Preferences window's content: the tabs and one "OK" button that applies them all.
class SettingsComponent : public juce::Component
{
public:
    SettingsComponent(BridgeSettings& settings, BridgeClientMgr& clientMgr, Configuration* configuration,
                      juce::AudioDeviceManager& deviceManager, std::shared_ptr<ovk::MTCReader> reader,
                      SettingsDialog& dialog);
    ~SettingsComponent() override;

    // Stores the shown tab, applies every tab and closes the window.
    void okPressed();

    SettingsTabbedComponent& getTabs() { return *tabs_; }
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    juce::TextButton& getOKButton() { return okButton_; }

private:
    BridgeSettings& settings_;
    SettingsDialog& dialog_;
    std::shared_ptr<ovk::MTCReader> reader_;
    std::unique_ptr<SettingsTabbedComponent> tabs_;
    juce::TextButton okButton_{"OK"};
    std::unique_ptr<FocusMark> focusMark_; // made last: a child over the others
};

// The "Settings" window: modal, always on top, deleted when dismissed, opened with the
// keyboard focus on no control. OK or a plain Return applies every tab and closes it;
// Escape or a close by the system discards what was not applied.
class SettingsDialog : public juce::DocumentWindow
{
public:
    SettingsDialog(BridgeSettings& settings, BridgeClientMgr& clientMgr, Configuration* configuration,
                   juce::AudioDeviceManager& deviceManager, std::shared_ptr<ovk::MTCReader> reader);
    ~SettingsDialog() override;

    // Builds the window and enters it modally; it deletes itself when dismissed.
    static SettingsDialog* open(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                                Configuration* configuration, juce::AudioDeviceManager& deviceManager,
                                std::shared_ptr<ovk::MTCReader> reader);

    bool keyPressed(const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    SettingsComponent& getSettingsComponent() { return *content_; }

private:
    QVRLookAndFeel lookAndFeel_;
    SettingsComponent* content_ = nullptr; // owned by the window as its content
};
