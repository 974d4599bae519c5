#pragma once

#include "bridge/app/PreferencesTab.h"
#include "display/QVRToggleButton.h"

class BridgeSettings;

// The "Display" tab: layout of the two meter views and the pop-over's peak level. Toggles and
// lists apply on OK; each text field also applies on Return.
class DisplayTab : public PreferencesTab
{
public:
    static constexpr uint32_t kMaskUniverseView = 0x10;
    static constexpr uint32_t kMaskOneSystemPerRow = 0x200;
    static constexpr uint32_t kMaskRowsAndSpacing = 0x400;
    static constexpr uint32_t kMaskPopOver = 0x80000;
    static constexpr uint32_t kMaskMetersPerRow = 0x800000;

    DisplayTab(BridgeSettings& settings, uint32_t controlMask);

    void handleOKButton() override;

    juce::ComboBox& getRowsComboBox() { return rowsComboBox_; }
    juce::ComboBox& getSpacingComboBox() { return spacingBetweenMetersComboBox_; }
    juce::TextEditor& getMetersPerRowEditor() { return numberOfMetersPerRowTextEditor_; }
    juce::TextEditor& getPeakLevelEditor() { return popOverPeakLevelTextEditor_; }
    juce::ToggleButton& getUniverseViewToggle() { return universeViewToggle_; }
    juce::ToggleButton& getOneSystemPerRowToggle() { return oneSystemPerRowToggle_; }
    juce::ToggleButton& getPopOverToggle() { return popOverToggle_; }

private:
    void applyMetersPerRow();
    void applyPeakLevel();

    BridgeSettings& settings_;
    juce::GroupComponent layoutGroup_, notificationsGroup_;
    juce::Label rowsLabel_, numberOfMetersPerRowLabel_, spacingBetweenMetersLabel_, popOverPeakLevelLabel_;
    juce::ComboBox rowsComboBox_, spacingBetweenMetersComboBox_;
    juce::TextEditor numberOfMetersPerRowTextEditor_, popOverPeakLevelTextEditor_;
    QVRToggleButton universeViewToggle_{"Universe View"};
    QVRToggleButton oneSystemPerRowToggle_{"One System Per Row"};
    QVRToggleButton popOverToggle_{"Display Peak/Clip In Pop Up"};
};

// The pop-over peak level typed by the engineer: the number at the start of the text in dB,
// 0 when there is none, kept within -100..0.
float validatePeakLevel(const juce::String& text);
// The meters-per-row count typed by the engineer: the integer at the start of the text, 0
// (traced) when there is none; no range is imposed.
int validateNumberOfMetersPerRow(const std::string& text);
// The level as the field shows it: six significant digits, no trailing zeros.
juce::String peakLevelText(double level);
