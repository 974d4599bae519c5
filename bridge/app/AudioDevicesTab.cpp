/*
 * Shows and stores the base name for new audio-device meters; the setting is read once in the
 * constructor and written back by handleOKButton.
 */
#include "bridge/app/AudioDevicesTab.h"

#include "bridge/core/BridgeSettings.h"

AudioDevicesTab::AudioDevicesTab(BridgeSettings& settings, BridgeClientMgr& clientMgr, uint32_t mask)
    : settings_(settings), clientMgr_(clientMgr)
{
    addGroup(group_, "Defaults", {20, 25, 660, 100});
    defaultMeterNameTextEditor_.setName("defaultMeterNameTextEditor_");
    defaultMeterNameTextEditor_.setText(settings_.getValue("DefaultMeterName", "Meter "), false);
    defaultMeterNameTextEditor_.onReturnKey = [this] { handleOKButton(); };
    // The editor is filled before this test, so with the control masked out handleOKButton still
    // writes back the name that was read.
    if ((mask & kMaskDefaultMeterName) == 0)
        return;
    addRowLabel(defaultMeterNameLabel_, "Default Meter Name:", 55);
    defaultMeterNameLabel_.setName("defaultMeterNameLabel_");
    placeValueControl(defaultMeterNameTextEditor_, 55);
    addAndMakeVisible(defaultMeterNameTextEditor_);
}

void AudioDevicesTab::handleOKButton()
{
    auto name = defaultMeterNameTextEditor_.getText();
    // 30 characters are kept as typed; 31 fall back to "Meter " instead of being cut.
    if (name.length() > kMaxNameLength)
        name = "Meter ";
    settings_.setValue("DefaultMeterName", name);
    // The field shows the name in force.
    defaultMeterNameTextEditor_.setText(name, false);
}
