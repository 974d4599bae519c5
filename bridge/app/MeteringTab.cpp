/*
 * Builds a settings group with one combo box of six meter presets and applies the chosen one.
 * Construction only reads the settings, to select the matching entry. A choice by the user runs
 * applyPreset, which writes the settings first, then the configuration's meter scale, and last the
 * colour gradient of the plugins on its devices.
 */
#include "bridge/app/MeteringTab.h"

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/Device.h"
#include "bridge/core/Plugin.h"
#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"

// Ids must run from 1 to 6 in table order, since applyPreset reads entry id - 1: id 4 gives
// kPresets[3], "K-12".
const MeteringTab::Preset MeteringTab::kPresets[6] = {
    {1, "Instant", 1, 15, 1}, {2, "Sample Peak", 2, 13, 1}, {3, "RMS", 8, 16, 3},
    {4, "K-12", 128, 9, 7},   {5, "K-14", 64, 10, 8},       {6, "K-20", 32, 11, 9},
};

MeteringTab::MeteringTab(BridgeSettings& settings, Configuration* configuration, uint32_t mask)
    : settings_(settings), configuration_(configuration)
{
    // Without this bit the tab stays empty and no handler is attached.
    if ((mask & kMaskMeterType) == 0)
        return;
    addGroup(group_, "Meter Type", {20, 25, 660, 100});
    addRowLabel(presetsLabel_, "Meter Type", 55);
    presetsComboBox_.setName("presetsComboBox_");
    for (const auto& preset : kPresets)
        presetsComboBox_.addItem(preset.name, preset.id);
    presetsComboBox_.setJustificationType(juce::Justification::centred);
    placeValueControl(presetsComboBox_, 55);
    addAndMakeVisible(presetsComboBox_);

    // The preset the stored meter type belongs to is shown, not applied.
    int shown = 1;
    // A stored 64 selects id 5, "K-14"; a value no preset has leaves id 1 showing, and the stored
    // value stays as it is.
    const int ballistics =
        settings_.getIntValue(BridgeSettingKeys::sBallisticsType, BridgeSettingKeys::kBallisticsTypeDefault);
    for (const auto& preset : kPresets)
        if (preset.ballisticsType == ballistics)
            shown = preset.id;
    // Selected silently and before onChange is set, so opening the tab does not overwrite settings
    // changed individually since.
    presetsComboBox_.setSelectedId(shown, juce::dontSendNotification);
    presetsComboBox_.onChange = [this] { applyPreset(presetsComboBox_.getSelectedId()); };
}

void MeteringTab::applyPreset(int id)
{
    // The combo box reports id 0 when nothing is selected, which would index before the table.
    if (id < 1 || id > 6)
        return;
    const auto& preset = kPresets[id - 1];
    settings_.setValue(BridgeSettingKeys::sBallisticsType, preset.ballisticsType);
    settings_.setValue(BridgeSettingKeys::sPeakHold, 2);
    settings_.setValue(BridgeSettingKeys::sClipIndicator, 2);
    settings_.setValue("MarkIncrements", preset.markIncrements);
    settings_.setValue("UseSegmentedMeters", false);
    settings_.setValue("ShowMeterLabel", true);
    settings_.setValue("ShowMeterLabelOnBottom", false);
    settings_.setValue("ShowMeterValueDisplay", true);
    settings_.setValue("MeterValueDisplaysOnBottom", false);
    settings_.setValue("ShowSignalPresentIndicator", true);
    settings_.setValue("ShowChannelLabels", true);
    settings_.setValue("ChannelLabelOnBottom", true);
    // Without a configuration the settings above are still stored.
    if (configuration_ != nullptr)
        configuration_->setMeterScaling(
            MeterSettingDefaults::getDbMarks(static_cast<unsigned long long>(preset.ballisticsType)));
    updatePluginColor(preset.gradientId);
}

void MeteringTab::updatePluginColor(unsigned gradientId)
{
    if (configuration_ == nullptr)
        return;
    // Stays an invalid tree if no definition is found, and the plugins are then given that.
    juce::ValueTree gradient;
    const auto& definitions = QVRColours::gradientDefinitions_;
    if (gradientId < definitions.size())
        for (const auto& definition : definitions)
            if (std::get<0>(definition) == gradientId)
                gradient = std::get<2>(definition);
    for (const auto& deviceID : configuration_->getDevices())
        if (auto* device = configuration_->getDevice(deviceID))
            for (const auto& pluginID : device->getPlugins())
                if (auto* plugin = configuration_->getPlugin(pluginID))
                    plugin->setColor(gradient);
}
