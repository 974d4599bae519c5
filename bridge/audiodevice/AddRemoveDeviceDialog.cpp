/*
 * Wraps an AddRemoveDeviceComponent in a modal window that is complete and on screen once the
 * constructor returns. Keys arrive in keyPressed, which offers them to the focused button and the
 * content first and then turns Return or Escape into closeButtonPressed. That only hides the
 * window; the modal state ends with it and deletes the object, so the window must be created with
 * new and not used after closing.
 */
#include "bridge/audiodevice/AddRemoveDeviceDialog.h"

#include "bridge/audiodevice/AddRemoveDeviceComponent.h"
#include "bridge/audiodevice/DialogKeys.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"

AddRemoveDeviceDialog::AddRemoveDeviceDialog(Configuration* configuration, BridgeClientMgr* bridgeClientMgr,
                                             AudioDeviceMeterMgr* audioDeviceMeterMgr,
                                             BridgeSettings& settings)
    : juce::DocumentWindow(juce::translate("Add or Remove Systems"), QVRColours::sDialogBackgroundColor, 0),
      lookAndFeel_(std::make_unique<QVRLookAndFeel>())
{
    setLookAndFeel(lookAndFeel_.get());
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
    // The second argument sizes the window to its content, so the content has to go in before the
    // width and height are read for centring.
    setContentOwned(
        new AddRemoveDeviceComponent(configuration, bridgeClientMgr, audioDeviceMeterMgr, settings, this),
        true);
    work_area::centre(*this, getWidth(), getHeight());
    setResizable(false, false);
    setVisible(true);
    enterModalState(true, nullptr, true);
    dialog_keys::focusContent(*getContentComponent());
}

AddRemoveDeviceDialog::~AddRemoveDeviceDialog()
{
    // The content goes while the look and feel it was drawn with still exists.
    clearContentComponent();
    // Detached before the member it points to is destroyed.
    setLookAndFeel(nullptr);
}

void AddRemoveDeviceDialog::closeButtonPressed()
{
    setVisible(false);
}

bool AddRemoveDeviceDialog::keyPressed(const juce::KeyPress& key)
{
    if (dialog_keys::pressFocusedButton(key) || dialog_keys::tabIntoContent(key, *getContentComponent()))
        return true;
    // The toggles take effect at once: Return (OK) and Escape both just close the window.
    if (dialog_keys::of(key) != dialog_keys::Meaning::none)
    {
        closeButtonPressed();
        return true;
    }
    return juce::DocumentWindow::keyPressed(key);
}

AddRemoveDeviceComponent* AddRemoveDeviceDialog::getComponent() const
{
    return dynamic_cast<AddRemoveDeviceComponent*>(getContentComponent());
}
