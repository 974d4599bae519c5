/*
 * Shows the audio device settings as a modal, always-on-top window that wraps the setup component.
 * The constructor builds the content, fits the window to the primary display and enters the modal
 * state; key presses then either run the component's OK action or hide the window.
 */
#include "bridge/audiodevice/AudioDeviceSetupDialog.h"

#include <algorithm>

#include "bridge/audiodevice/AudioDeviceSetupComponent.h"
#include "bridge/audiodevice/DialogKeys.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"

namespace
{
// Its own limits, as far as the work area has room for them.
int withinWorkArea(int size, int room)
{
    // An empty work area (room 0) leaves the size alone; otherwise 950 in a room of 800 gives 800.
    return room > 0 ? std::min(size, room) : size;
}
} // namespace

AudioDeviceSetupDialog::AudioDeviceSetupDialog(juce::AudioDeviceManager* deviceManager,
                                               AudioDeviceMeterMgr* meterMgr, Configuration* configuration,
                                               BridgeSettings& settings, const juce::File& settingsFolder)
    : juce::DocumentWindow(juce::translate("Audio Device Settings"), QVRColours::sDialogBackgroundColor, 0),
      lookAndFeel_(std::make_unique<QVRLookAndFeel>())
{
    setLookAndFeel(lookAndFeel_.get());
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
    // Both pointers are dereferenced here, so neither may be null.
    setContentOwned(new AudioDeviceSetupComponent(*deviceManager, *meterMgr, configuration, settings, this,
                                                  settingsFolder),
                    true);
    setResizable(true, false);
    const auto area = work_area::ofPrimaryDisplay();
    const int width = area.getWidth();
    const int height = area.getHeight();
    // On an area 900 wide, minimum and maximum both become 900, which fixes the width.
    setResizeLimits(withinWorkArea(950, width), withinWorkArea(790, height), withinWorkArea(1300, width),
                    withinWorkArea(1300, height));
    work_area::centre(*this, withinWorkArea(950, width), withinWorkArea(790, height));
    setVisible(true);
    // The last argument makes JUCE delete the window once its modal state ends, so it must be
    // created with new.
    enterModalState(true, nullptr, true);
    dialog_keys::focusContent(*getContentComponent());
}

AudioDeviceSetupDialog::~AudioDeviceSetupDialog()
{
    // The content goes first, while the look and feel it draws with still exists.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

bool AudioDeviceSetupDialog::keyPressed(const juce::KeyPress& key)
{
    switch (dialog_keys::of(key))
    {
    case dialog_keys::Meaning::confirm:
        // Return is the OK button: closing alone would throw the edits away.
        if (auto* component = getComponent())
            component->ok();
        return true;
    case dialog_keys::Meaning::cancel:
        closeButtonPressed();
        return true;
    case dialog_keys::Meaning::none:
        break;
    }
    return false;
}

void AudioDeviceSetupDialog::closeButtonPressed()
{
    // Hiding a modal component ends its modal state, which leads to the deletion.
    setVisible(false);
}

AudioDeviceSetupComponent* AudioDeviceSetupDialog::getComponent() const
{
    return dynamic_cast<AudioDeviceSetupComponent*>(getContentComponent());
}
