#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRLookAndFeel.h"

class AddRemoveDeviceComponent;
class AudioDeviceMeterMgr;
class BridgeClientMgr;
class BridgeSettings;
class Configuration;

// The Add or Remove Systems window: always on top, modal, with a title bar drawn by its own
// look and feel. The constructor shows it; hiding it (OK, the close operation, Return or
// Escape) ends the modal state, which deletes the window. Message thread only.
class AddRemoveDeviceDialog : public juce::DocumentWindow
{
public:
    AddRemoveDeviceDialog(Configuration* configuration, BridgeClientMgr* bridgeClientMgr,
                          AudioDeviceMeterMgr* audioDeviceMeterMgr, BridgeSettings& settings);
    ~AddRemoveDeviceDialog() override;

    void closeButtonPressed() override;
    bool keyPressed(const juce::KeyPress& key) override;

    AddRemoveDeviceComponent* getComponent() const;

private:
    // Declared first so that it outlives the content, which uses it until deleted.
    std::unique_ptr<QVRLookAndFeel> lookAndFeel_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AddRemoveDeviceDialog)
};
