#pragma once

#include <map>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/FocusMark.h"
#include "bridge/audiodevice/TabStops.h"
#include "bridge/audiodevice/TickList.h"
#include "foundation/UUID.h"

class AddRemoveDeviceDialog;
class AudioDeviceMeterMgr;
class BridgeClientMgr;
class BridgeSettings;
class Configuration;

// The content of the Add or Remove Systems window: one toggle per system that is in the
// configuration, advertised by DNS-SD, or is the local audio interface. A toggle adds the
// system to the configuration and to the remembered systems ("DeviceIDs") or removes it
// from both. The rows refresh twice a second. From the keyboard: Tab reaches the list, whose
// current row the arrow keys move and Space ticks, and the OK button. Message thread only.
class AddRemoveDeviceComponent : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    // One row.
    struct GetDeviceInfo
    {
        std::string name;
        int deviceType = 1; // DeviceData codes: 1, 3, 4 plug-in editions, 2 audio interface
        bool online = false;
        bool inConfiguration = false;
    };

    // None of the arguments is owned; the settings and managers outlive the component, and
    // the configuration stays open while the window is shown.
    AddRemoveDeviceComponent(Configuration* configuration, BridgeClientMgr* bridgeClientMgr,
                             AudioDeviceMeterMgr* audioDeviceMeterMgr, BridgeSettings& settings,
                             AddRemoveDeviceDialog* dialog);
    ~AddRemoveDeviceComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override {}
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void timerCallback() override;

    int getNumRows() override;
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    void selectedRowsChanged(int) override { listBox_.currentRowChanged(); }
    juce::Component* refreshComponentForRow(int rowNumber, bool isRowSelected,
                                            juce::Component* existingComponentToUpdate) override;

    // Rebuilds the rows; the list is refreshed only when they changed.
    void updateDevices();
    // The configuration's systems by id with their names, the first node of an id winning.
    std::map<DeviceID, std::string> getDevicesInConfiguration() const;

    // The row's text: name, kind suffix and " (Offline)" for a configured system without a
    // client.
    static juce::String rowText(const GetDeviceInfo& row);

    // The toggle of a row, as a click runs it.
    void toggleRow(int row);

    const std::map<DeviceID, GetDeviceInfo>& getRows() const { return rows_; }
    TickList& getListBox() { return listBox_; }
    const FocusMark& getFocusMark() const { return focusMark_; }
    juce::TextButton& getOkButton() { return okButton_; }

private:
    void removeSystem(const DeviceID& id);
    void addSystem(const DeviceID& id, const GetDeviceInfo& row);

    AddRemoveDeviceDialog* dialog_;
    TickList listBox_;
    std::map<DeviceID, GetDeviceInfo> rows_;
    juce::TextButton okButton_;
    BridgeClientMgr* bridgeClientMgr_;
    Configuration* currentConfiguration_;
    AudioDeviceMeterMgr* audioDeviceMeterMgr_;
    BridgeSettings& settings_;
    FocusMark focusMark_{*this}; // last: a child over the others

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AddRemoveDeviceComponent)
};
