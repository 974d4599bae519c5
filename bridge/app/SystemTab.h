#pragma once

#include "bridge/app/PreferencesTab.h"

class BridgeSettings;
class BridgeClientMgr;

// The "System" tab: the network interface the bridge browses and connects on, and the
// version. A new interface restarts the client manager on OK.
class SystemTab : public PreferencesTab
{
public:
    SystemTab(BridgeSettings& settings, BridgeClientMgr& clientMgr);

    void handleOKButton() override;

    juce::ComboBox& getInterfaceComboBox() { return interfaceComboBox_; }
    juce::Label& getVersionLabel() { return versionValueLabel_; }

    static constexpr const char* kAnyAll = "Any/All";
    static constexpr const char* kLocal = "Local - 127.0.0.1";

private:
    BridgeSettings& settings_;
    BridgeClientMgr& clientMgr_;
    juce::GroupComponent networkGroup_, versionGroup_;
    juce::Label networkInterfaceLabel_, versionValueLabel_;
    juce::ComboBox interfaceComboBox_;
};
