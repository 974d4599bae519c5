#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class MeterDisplayScaler;
class PluginSettings;
class QVRMeterAudioProcessor;
class QVRMeterAudioProcessorEditor;

// A page of the settings panel: "OK" applies what it shows, and it re-reads the current
// settings whenever the panel is shown or hidden.
class TabbedComponentWithHandler : public juce::Component
{
public:
    virtual void handleOKButton() = 0;
    virtual void initSettings() = 0;
};

// The "System" page: the system's name, the address the meter-data server listens on and
// the plug-in's version.
class SystemTab : public TabbedComponentWithHandler
{
public:
    static constexpr const char* sAnyAddressItem = "Any/All";
    static constexpr const char* sLocalAddressItem = "Local - 127.0.0.1";

    SystemTab();
    ~SystemTab() override;

    void handleOKButton() override;
    void initSettings() override;

    juce::TextEditor& getNameEditor() { return *deviceNameTextEditor_; }
    juce::Label& getNameHint() { return *deviceNameHint_; }
    juce::ComboBox& getInterfaceList() { return *networkInterfaceComboBox_; }
    juce::Label& getVersionLabel() { return *versionLabel_; }

private:
    std::unique_ptr<juce::GroupComponent> nameGroup_;
    std::unique_ptr<juce::Label> deviceNameLabel_;
    std::unique_ptr<juce::TextEditor> deviceNameTextEditor_;
    std::unique_ptr<juce::Label> deviceNameHint_;
    std::unique_ptr<juce::GroupComponent> networkGroup_;
    std::unique_ptr<juce::Label> networkInterfaceLabel_;
    std::unique_ptr<juce::ComboBox> networkInterfaceComboBox_;
    std::unique_ptr<juce::GroupComponent> versionGroup_;
    std::unique_ptr<juce::Label> versionLabel_;
};

// The "Metering" page: the meter-type presets. A preset takes effect when the user
// chooses it; showing the page only shows the current one.
class MeteringTab : public TabbedComponentWithHandler
{
public:
    enum Preset
    {
        kPreset_Instant = 1,
        kPreset_SamplePeak = 2,
        kPreset_RMS = 3,
        kPreset_K12 = 4,
        kPreset_K14 = 5,
        kPreset_K20 = 6,
    };

    MeteringTab(QVRMeterAudioProcessor* processor, PluginSettings* settings);
    ~MeteringTab() override;

    void handleOKButton() override {}
    void initSettings() override;

    // The preset that shows a ballistics type.
    static int presetForBallisticsType(int ballisticsType);
    // Writes the preset's device settings and this instance's scale and colour.
    void applyPreset(int presetId);

    juce::ComboBox& getPresetList() { return *presetsComboBox_; }

private:
    std::unique_ptr<juce::GroupComponent> group_;
    std::unique_ptr<juce::Label> presetsLabel_;
    std::unique_ptr<juce::ComboBox> presetsComboBox_;
    QVRMeterAudioProcessor* processor_;
    PluginSettings* settings_;
};

class SettingsTabbedComponent : public juce::TabbedComponent
{
public:
    explicit SettingsTabbedComponent(MeterDisplayScaler& scaler);
    ~SettingsTabbedComponent() override;

    MeterDisplayScaler& scaler;
    int unused = 0;
    SystemTab* systemTab = nullptr;
    MeteringTab* meteringTab = nullptr;
};

// The settings page the plug-in window lays over its meter: the "Metering" and "System"
// tabs in a scrolling view, and "OK", which applies the "System" tab, remembers the tab
// and closes the panel. Message thread only.
class SettingsComponent : public juce::Component
{
public:
    static constexpr int kContentWidth = 702;
    static constexpr int kContentHeight = 685;

    class InnerContent : public juce::Component
    {
    public:
        InnerContent();
        ~InnerContent() override;
        void paint(juce::Graphics& g) override;
        void resized() override {}
    };

    SettingsComponent(QVRMeterAudioProcessor& processor, QVRMeterAudioProcessorEditor& editor,
                      PluginSettings& settings, MeterDisplayScaler& scaler);
    ~SettingsComponent() override;

    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    SystemTab& getSystemTab() { return *systemTab_; }
    MeteringTab& getMeteringTab() { return *meteringTab_; }
    SettingsTabbedComponent& getTabs() { return *tabbedComponent_; }
    juce::TextButton& getOKButton() { return *okButton_; }
    juce::Viewport& getViewport() { return viewport_; }

private:
    void okClicked();

    MeterDisplayScaler& scaler_;
    juce::Viewport viewport_;
    QVRMeterAudioProcessor* processor_;
    QVRMeterAudioProcessorEditor* editor_;
    PluginSettings* settings_;
    std::unique_ptr<InnerContent> innerContent_;
    std::unique_ptr<SettingsTabbedComponent> tabbedComponent_;
    std::unique_ptr<juce::TextButton> okButton_;
    // The tab pages; owned here, shown by the tabbed component.
    std::unique_ptr<SystemTab> systemTab_;
    std::unique_ptr<MeteringTab> meteringTab_;
};
