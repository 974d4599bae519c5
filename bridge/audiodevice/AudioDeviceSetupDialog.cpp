#include "bridge/audiodevice/AudioDeviceSetupDialog.h"

#include "bridge/audiodevice/AudioDeviceSetupComponent.h"
#include "display/QVRColours.h"

AudioDeviceSetupDialog::AudioDeviceSetupDialog(juce::AudioDeviceManager* deviceManager,
                                               AudioDeviceMeterMgr* meterMgr, Configuration* configuration,
                                               BridgeSettings& settings, const juce::File& settingsFolder)
    : juce::DocumentWindow(juce::translate("Audio Device Settings"), QVRColours::sDialogBackgroundColor, 0),
      lookAndFeel_(std::make_unique<QVRLookAndFeel>())
{
    setLookAndFeel(lookAndFeel_.get());
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
    setContentOwned(new AudioDeviceSetupComponent(*deviceManager, *meterMgr, configuration, settings, this,
                                                  settingsFolder),
                    true);
    setResizable(true, false);
    setResizeLimits(950, 790, 1300, 1300);
    centreWithSize(950, 790);
    setVisible(true);
    enterModalState(true, nullptr, true);
}

AudioDeviceSetupDialog::~AudioDeviceSetupDialog()
{
    clearContentComponent();
    setLookAndFeel(nullptr);
}

bool AudioDeviceSetupDialog::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey && !key.getModifiers().isAnyModifierKeyDown())
    {
        closeButtonPressed();
        return true;
    }
    return false;
}

void AudioDeviceSetupDialog::closeButtonPressed()
{
    setVisible(false);
}

AudioDeviceSetupComponent* AudioDeviceSetupDialog::getComponent() const
{
    return dynamic_cast<AudioDeviceSetupComponent*>(getContentComponent());
}
