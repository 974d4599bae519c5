#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRLookAndFeel.h"
#include "display/QVRToggleButton.h"
#include "foundation/Ids.h"
#include "foundation/UUID.h"

class Configuration;
class CreateGroupDialog;

// The Create Group window's content: a name, the system to put the group in, and whether
// plug-ins whose names begin with the group's name join it at once.
class CreateGroupComponent : public juce::Component
{
public:
    CreateGroupComponent(Configuration& configuration, CreateGroupDialog& dialog);
    ~CreateGroupComponent() override;

    void paint(juce::Graphics& g) override;

    // Creates the group from the fields.
    void saveSettings();

    juce::TextEditor& getGroupNameEditor() { return groupNameTextEditor_; }
    juce::ComboBox& getDeviceComboBox() { return deviceComboBox_; }
    juce::ToggleButton& getMatchingNameToggle() { return matchingNameToggle_; }
    juce::TextButton& getOKButton() { return okButton_; }
    juce::TextButton& getCancelButton() { return cancelButton_; }

private:
    Configuration& configuration_;
    CreateGroupDialog& dialog_;
    // The listed systems by item position: the choice is kept by id, since two systems
    // can share a name.
    std::vector<DeviceID> listedDevices_;
    juce::Label groupNameLabel_, deviceLabel_;
    juce::TextEditor groupNameTextEditor_;
    juce::ComboBox deviceComboBox_;
    QVRToggleButton matchingNameToggle_{"Add Meters By Matching Name"};
    juce::TextButton cancelButton_{"Cancel"}, okButton_{"OK"};
};

// "Create Group": modal, always on top, deleted when closed.
class CreateGroupDialog : public juce::DocumentWindow
{
public:
    explicit CreateGroupDialog(Configuration& configuration);
    ~CreateGroupDialog() override;

    // Builds the window, enters it modally with the name field focused; it deletes itself
    // when closed.
    static CreateGroupDialog* open(Configuration& configuration);

    bool keyPressed(const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    CreateGroupComponent& getContent() { return *content_; }

private:
    QVRLookAndFeel lookAndFeel_;
    CreateGroupComponent* content_ = nullptr; // owned by the window as its content
};
