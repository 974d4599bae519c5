/*
 * Fills the combo box with the addresses of the machine's network interfaces and, on OK, turns the
 * choice into a stored setting and a running client manager. The constructor reads "IPAddress" to
 * choose the item shown first. handleOKButton() maps the two worded items back to plain addresses,
 * writes the setting, and restarts the manager only when the address differs from the one in use.
 */
#include "bridge/app/SystemTab.h"

#include "bridge/app/AppVersion.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/BridgeSettings.h"
#include "foundation/NetworkUtils.h"

SystemTab::SystemTab(BridgeSettings& settings, BridgeClientMgr& clientMgr)
    : settings_(settings), clientMgr_(clientMgr)
{
    addGroup(networkGroup_, "Network", {20, 25, 660, 100});
    addRowLabel(networkInterfaceLabel_, "Network Interface:", 55);
    networkInterfaceLabel_.setName("networkInterfaceLabel");

    const auto stored = settings_.getValue("IPAddress", {});
    // Item ids start at 1 because a JUCE combo box keeps 0 for "nothing selected". With two listed
    // addresses, Any/All is 1, they are 2 and 3, and Local is 4. A stored address that matches no
    // item leaves 1 selected.
    int id = 1;
    interfaceComboBox_.addItem(kAnyAll, id++);
    int selected = 1;
    juce::StringArray listed;
    for (const auto& [adaptor, address] : listNetworkInterfaces())
    {
        const auto text = address.toString();
        // Records without an IPv4 address carry 0.0.0.0; the loopback has its own item.
        if (address == juce::IPAddress() || text == "127.0.0.1" || listed.contains(text))
            continue;
        listed.add(text);
        if (text == stored)
            selected = id;
        interfaceComboBox_.addItem(text, id++);
    }
    // At this point id is the number the Local item is about to take.
    if (stored == "127.0.0.1")
        selected = id;
    interfaceComboBox_.addItem(kLocal, id);
    interfaceComboBox_.setSelectedId(selected, juce::dontSendNotification);
    interfaceComboBox_.setJustificationType(juce::Justification::centred);
    placeValueControl(interfaceComboBox_, 55);
    addAndMakeVisible(interfaceComboBox_);

    addGroup(versionGroup_, "Version", {20, 150, 660, 100});
    versionValueLabel_.setName("versionValueLabel_");
    versionValueLabel_.setText(gantry::kVersionString, juce::dontSendNotification);
    versionValueLabel_.setJustificationType(juce::Justification::centredLeft);
    versionValueLabel_.setBounds(70, 180, 100, 30);
    addAndMakeVisible(versionValueLabel_);
}

void SystemTab::handleOKButton()
{
    auto text = interfaceComboBox_.getText();
    if (text == kAnyAll)
        text = "0.0.0.0";
    else if (text == kLocal)
        text = "127.0.0.1";
    settings_.setValue("IPAddress", text);
    const juce::IPAddress address(text);
    if (address == clientMgr_.getLocalAddress())
        return;
    // Every connection closes and discovery starts again on the chosen interface.
    clientMgr_.setIPAddress(address);
    clientMgr_.stop();
    clientMgr_.start();
}
