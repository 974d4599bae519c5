/*
 * Lets the user name a new group and choose the system it belongs to, then writes it into the
 * configuration. The content component lists the systems once, when it is built, and saveSettings
 * turns the selected position back into a system id. OK and Return save before closing; Cancel and
 * Escape only close. Closing ends the modal state, after which the window is deleted.
 */
#include "bridge/app/CreateGroupDialog.h"

#include "bridge/core/Configuration.h"
#include "bridge/core/Device.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"
#include "foundation/TextDecoding.h"

CreateGroupComponent::CreateGroupComponent(Configuration& configuration, CreateGroupDialog& dialog)
    : configuration_(configuration), dialog_(dialog)
{
    auto rowLabel = [this](juce::Label& label, const char* name, const char* text, int y)
    {
        label.setName(name);
        label.setText(text, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centredRight);
        label.setBounds(0, y, 160, 30);
        addAndMakeVisible(label);
    };
    rowLabel(groupNameLabel_, "groupNameLabel_", "Group Name:", 50);
    rowLabel(deviceLabel_, "deviceLabel_", "Device:", 90);

    groupNameTextEditor_.setName("groupNameTextEditor_");
    groupNameTextEditor_.setText("Group", false);
    groupNameTextEditor_.setBounds(180, 50, 150, 30);
    groupNameTextEditor_.setExplicitFocusOrder(1);
    // The editor consumes Return itself, so the dialog's keyPressed does not see it and the group
    // is saved once, from here.
    groupNameTextEditor_.onReturnKey = [this]
    {
        saveSettings();
        dialog_.closeButtonPressed();
    };
    addAndMakeVisible(groupNameTextEditor_);

    deviceComboBox_.setName("deviceComboBox_");
    // Item ids start at 1 because a combo box reserves 0 for "nothing selected". Each item and its
    // entry in listedDevices_ are added in the same pass, so the item at position 2 has id 3 and
    // belongs to listedDevices_[2].
    int itemId = 1;
    for (const auto& id : configuration_.getDevices())
    {
        const auto* device = configuration_.getDevice(id);
        const auto name = device != nullptr ? qvr::decodeText(device->getName()) : juce::String();
        deviceComboBox_.addItem(name.isEmpty() ? "Unnamed System" : name, itemId++);
        listedDevices_.push_back(id);
    }
    // With no systems listed there is no item 1, so nothing is selected and saveSettings sees
    // index -1.
    deviceComboBox_.setSelectedId(1, juce::dontSendNotification);
    deviceComboBox_.setBounds(180, 90, 150, 30);
    deviceComboBox_.setExplicitFocusOrder(2);
    addAndMakeVisible(deviceComboBox_);

    matchingNameToggle_.setFont(juce::Font(15.0f, juce::Font::plain));
    matchingNameToggle_.setBounds(100, 140, 250, 30);
    matchingNameToggle_.setExplicitFocusOrder(3);
    addAndMakeVisible(matchingNameToggle_);

    cancelButton_.setColour(juce::TextButton::buttonColourId, QVRColours::sTextButtonColor);
    cancelButton_.setColour(juce::TextButton::buttonOnColourId, QVRColours::sTextButtonOnColor);
    cancelButton_.setBounds(70, 215, 92, 32);
    cancelButton_.setExplicitFocusOrder(4);
    cancelButton_.onClick = [this] { dialog_.closeButtonPressed(); };
    addAndMakeVisible(cancelButton_);

    okButton_.setBounds(230, 215, 92, 32);
    okButton_.setExplicitFocusOrder(5);
    okButton_.onClick = [this]
    {
        saveSettings();
        dialog_.closeButtonPressed();
    };
    addAndMakeVisible(okButton_);

    setSize(400, 300);
}

CreateGroupComponent::~CreateGroupComponent() = default;

void CreateGroupComponent::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sDialogBackgroundColor);
}

void CreateGroupComponent::saveSettings()
{
    const auto name = groupNameTextEditor_.getText().toStdString();
    const auto id = GroupID::createRandom();

    // The system chosen in the list, by id: a name shared by two systems (or the
    // "Unnamed System" placeholder) still means the one that was chosen.
    const int index = deviceComboBox_.getSelectedItemIndex();
    // Null when nothing is selected or when the configuration no longer knows the chosen id, as
    // the list is not refreshed while the window is open. No group is added then.
    Device* device = index >= 0 && index < static_cast<int>(listedDevices_.size())
                         ? configuration_.getDevice(listedDevices_[static_cast<size_t>(index)])
                         : nullptr;
    if (device != nullptr)
    {
        // The system and the universe list get the same id, which is what ties the two entries
        // together.
        device->addGroup(id, name);
        configuration_.addGroupToUniverseList(id);
    }
    // Runs last, so that the new group is in place before plug-ins are matched by name.
    if (matchingNameToggle_.getToggleState())
        configuration_.groupByName(name);
}

CreateGroupDialog::CreateGroupDialog(Configuration& configuration)
    : juce::DocumentWindow("Create Group", QVRColours::sDialogBackgroundColor, 0)
{
    setLookAndFeel(&lookAndFeel_);
    setUsingNativeTitleBar(false);
    setTitleBarHeight(35);
    setAlwaysOnTop(true);
    content_ = new CreateGroupComponent(configuration, *this);
    // Sizes the window to the content's 400 by 300 and hands over ownership, so content_ must not
    // be deleted here.
    setContentOwned(content_, true);
    setResizable(false, false);
}

CreateGroupDialog::~CreateGroupDialog()
{
    // The content is deleted while lookAndFeel_ still exists; the window then drops its own
    // pointer to it before the member is destroyed.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

CreateGroupDialog* CreateGroupDialog::open(Configuration& configuration)
{
    auto* dialog = new CreateGroupDialog(configuration);
    work_area::centre(*dialog, dialog->getWidth(), dialog->getHeight());
    dialog->setVisible(true);
    dialog->enterModalState(true, nullptr, true);
    // Focus can only be taken by a component that is on screen, so this follows setVisible and the
    // modal state.
    dialog->getContent().getGroupNameEditor().grabKeyboardFocus();
    return dialog;
}

bool CreateGroupDialog::keyPressed(const juce::KeyPress& key)
{
    // Return or Escape with Shift, Ctrl or another modifier is left unhandled and passed on.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // The click creates the group and closes the window; deletion follows later.
        content_->getOKButton().triggerClick();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closeButtonPressed();
        return true;
    }
    return false;
}

void CreateGroupDialog::closeButtonPressed()
{
    // Deletion happens later from the message loop, so the button and key handlers that called
    // this can still return through the window's objects.
    setVisible(false);
    exitModalState(0);
}
