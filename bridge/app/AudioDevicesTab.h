#pragma once

#include "bridge/app/PreferencesTab.h"

class BridgeSettings;
class BridgeClientMgr;

// The "Audio Devices" tab: the base name of new audio-device meters, applied by Return and OK.
class AudioDevicesTab : public PreferencesTab
{
public:
    static constexpr uint32_t kMaskDefaultMeterName = 0x800000;
    static constexpr int kMaxNameLength = 30;

    AudioDevicesTab(BridgeSettings& settings, BridgeClientMgr& clientMgr, uint32_t controlMask);

    void handleOKButton() override;

    juce::TextEditor& getDefaultMeterNameEditor() { return defaultMeterNameTextEditor_; }

private:
    BridgeSettings& settings_;
    BridgeClientMgr& clientMgr_;
    juce::GroupComponent group_;
    juce::Label defaultMeterNameLabel_;
    juce::TextEditor defaultMeterNameTextEditor_;
};
