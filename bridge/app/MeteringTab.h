#pragma once

#include "bridge/app/PreferencesTab.h"

class BridgeSettings;
class Configuration;

// The "Metering" tab: one list of Meter Type presets. Choosing a preset applies it at once
// to the settings, the configuration's scale and every plug-in's colour; OK adds nothing.
class MeteringTab : public PreferencesTab
{
public:
    static constexpr uint32_t kMaskMeterType = 0x800;

    struct Preset
    {
        int id;
        const char* name;
        int ballisticsType;
        int markIncrements;
        unsigned gradientId;
    };
    static const Preset kPresets[6];

    // The configuration is not owned and may be null (nothing to recolour then).
    MeteringTab(BridgeSettings& settings, Configuration* configuration, uint32_t controlMask);

    void handleOKButton() override {}

    // Gives every plug-in of the configuration, audio-device meters included, the built-in
    // gradient with this id.
    void updatePluginColor(unsigned gradientId);

    juce::ComboBox& getPresetsComboBox() { return presetsComboBox_; }

private:
    void applyPreset(int id);

    BridgeSettings& settings_;
    Configuration* configuration_;
    juce::GroupComponent group_;
    juce::Label presetsLabel_;
    juce::ComboBox presetsComboBox_;
};
