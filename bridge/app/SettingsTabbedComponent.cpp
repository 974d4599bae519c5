#include "bridge/app/SettingsTabbedComponent.h"

#include "bridge/app/AudioDevicesTab.h"
#include "bridge/app/DisplayTab.h"
#include "bridge/app/MeteringTab.h"
#include "bridge/app/SystemTab.h"
#include "bridge/audiodevice/TabStops.h"
#include "bridge/core/BridgeSettings.h"
#include "display/QVRColours.h"

SettingsTabbedComponent::SettingsTabbedComponent(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                                                 Configuration* configuration,
                                                 juce::AudioDeviceManager& deviceManager)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), deviceManager_(deviceManager)
{
    systemTab_ = std::make_unique<SystemTab>(settings, clientMgr);
    displayTab_ = std::make_unique<DisplayTab>(settings, kControlMask);
    meteringTab_ = std::make_unique<MeteringTab>(settings, configuration, kControlMask);
    audioDevicesTab_ = std::make_unique<AudioDevicesTab>(settings, clientMgr, kControlMask);
    for (juce::Component* tab :
         {static_cast<juce::Component*>(systemTab_.get()), static_cast<juce::Component*>(displayTab_.get()),
          static_cast<juce::Component*>(meteringTab_.get()),
          static_cast<juce::Component*>(audioDevicesTab_.get())})
    {
        tab->setBounds(0, 100, 702, 500);
        // The tab takes the focus itself when shown or clicked where no control is: the library
        // would hand it to the tab's first control, where an arrow key changes a setting at once
        // (the Meter Type list, the whole bridge's meter type).
        tab->setWantsKeyboardFocus(true);
        TabStops::passBy(*tab);
    }

    // The tabs stay ours: the bar is not given their ownership.
    const auto colour = QVRColours::sDialogBackgroundColor;
    addTab("Metering", colour, meteringTab_.get(), false);
    addTab("Display", colour, displayTab_.get(), false);
    addTab("System", colour, systemTab_.get(), false);
    addTab("Audio Devices", colour, audioDevicesTab_.get(), false);

    const int index = settings.getIntValue("PreferencesTabIndex", 0);
    setCurrentTabIndex(index >= 0 && index <= 3 ? index : 0, false);
    setSize(702, 500);
}

SettingsTabbedComponent::~SettingsTabbedComponent()
{
    clearTabs();
}

void SettingsTabbedComponent::applyAllTabs()
{
    systemTab_->handleOKButton();
    displayTab_->handleOKButton();
    meteringTab_->handleOKButton();
    audioDevicesTab_->handleOKButton();
}
