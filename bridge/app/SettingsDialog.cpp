/*
 * Runs the modal settings window: a content component with the tabs and an OK button, inside a
 * window that handles the keyboard and its own closing. The OK button and the confirm key both go
 * through okPressed(), which remembers the tab, applies all tabs and closes. Cancelling closes
 * without applying. open() creates the window and leaves its deletion to JUCE's modal handling, so
 * the returned pointer is valid only until the window is dismissed.
 */
#include "bridge/app/SettingsDialog.h"

#include "bridge/app/SettingsTabbedComponent.h"
#include "bridge/audiodevice/DialogKeys.h"
#include "bridge/audiodevice/FocusMark.h"
#include "bridge/audiodevice/TabStops.h"
#include "bridge/core/BridgeSettings.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"

SettingsComponent::SettingsComponent(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                                     Configuration* configuration, juce::AudioDeviceManager& deviceManager,
                                     std::shared_ptr<ovk::MTCReader> reader, SettingsDialog& dialog)
    : settings_(settings), dialog_(dialog), reader_(std::move(reader))
{
    // The settings, client manager and device manager are passed on by reference, so they must
    // outlive the window.
    tabs_ = std::make_unique<SettingsTabbedComponent>(settings, clientMgr, configuration, deviceManager);
    tabs_->setBounds(0, 0, 702, 400);
    addAndMakeVisible(*tabs_);
    // Centred under the tabs: (702 - 92) / 2 = 305.
    okButton_.setBounds(305, 415, 92, 32);
    okButton_.setWantsKeyboardFocus(true);
    okButton_.onClick = [this] { okPressed(); };
    addAndMakeVisible(okButton_);
    setSize(702, 500);
    focusMark_ = std::make_unique<FocusMark>(*this);
}

SettingsComponent::~SettingsComponent() = default;

std::unique_ptr<juce::ComponentTraverser> SettingsComponent::createKeyboardFocusTraverser()
{
    // Tab order comes from the same helper that the tabbed component uses to pass by the tab pages
    // themselves.
    return TabStops::make();
}

void SettingsComponent::okPressed()
{
    // SettingsTabbedComponent reads this key when it is built, so the next window opens on the
    // same tab.
    settings_.setValue("PreferencesTabIndex", tabs_->getCurrentTabIndex());
    tabs_->applyAllTabs();
    // Closing comes last, because it leads to the deletion of the window and of this component
    // with it.
    dialog_.closeButtonPressed();
}

SettingsDialog::SettingsDialog(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                               Configuration* configuration, juce::AudioDeviceManager& deviceManager,
                               std::shared_ptr<ovk::MTCReader> reader)
    : juce::DocumentWindow("Settings", QVRColours::sDialogBackgroundColor, 0)
{
    setSize(702, 500);
    setLookAndFeel(&lookAndFeel_);
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
    content_ =
        new SettingsComponent(settings, clientMgr, configuration, deviceManager, std::move(reader), *this);
    setContentOwned(content_, true);
    setResizable(false, false);
}

SettingsDialog::~SettingsDialog()
{
    // The content is deleted while lookAndFeel_ is still alive, and the window lets go of it
    // before the member is destroyed.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

SettingsDialog* SettingsDialog::open(BridgeSettings& settings, BridgeClientMgr& clientMgr,
                                     Configuration* configuration, juce::AudioDeviceManager& deviceManager,
                                     std::shared_ptr<ovk::MTCReader> reader)
{
    auto* dialog = new SettingsDialog(settings, clientMgr, configuration, deviceManager, std::move(reader));
    work_area::centre(*dialog, 702, 500);
    dialog->setVisible(true);
    // The window takes the focus, has no completion callback and is deleted by JUCE when
    // dismissed.
    dialog->enterModalState(true, nullptr, true);
    // Not on the first tab's first control: an arrow key there (the Meter Type list) would
    // change the whole bridge's meter type at once.
    dialog_keys::focusContent(dialog->getSettingsComponent());
    return dialog;
}

bool SettingsDialog::keyPressed(const juce::KeyPress& key)
{
    // These two get the key first, and a key they handle never reaches the switch. Otherwise a
    // Return meant for a focused button could also apply and close the whole window.
    if (dialog_keys::pressFocusedButton(key) || dialog_keys::tabIntoContent(key, *content_))
        return true;
    switch (dialog_keys::of(key))
    {
    case dialog_keys::Meaning::confirm:
        // A plain Return is the OK button: hiding the window alone would drop what the
        // engineer chose on the Display and System tabs.
        content_->okPressed();
        return true;
    case dialog_keys::Meaning::cancel:
        // Nothing is applied here, but a Metering preset chosen earlier stays, as it took effect
        // at once.
        closeButtonPressed();
        return true;
    case dialog_keys::Meaning::none:
        break;
    }
    // Returning false lets JUCE offer the key to other handlers.
    return false;
}

void SettingsDialog::closeButtonPressed()
{
    // A hidden modal window leaves the modal state and is deleted.
    setVisible(false);
    exitModalState(0);
}
