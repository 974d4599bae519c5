#include <gtest/gtest.h>

#include <string>

#include "bridge/audiodevice/AudioDeviceSetupComponent.h"
#include "bridge/audiodevice/AudioDeviceSetupDialog.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/DialogTestSupport.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/x11/WindowSizeLimits.h"
#include "display/WorkArea.h"

// Audio Device Settings resized from outside on a display without a window manager, where
// nothing heeds a window's size hints: the X server gives the window the size asked for, and
// the application answers with the nearest size within the window's limits.

using namespace testing_support;
using namespace std::chrono_literals;

TEST(AudioDeviceSetupSizeGuiTest, aSizePastItsLimitsIsAnsweredWithTheNearestWithinThem)
{
    TempDirectory folder;
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
    ConfigurationBasic configuration{&meterMgr, ".qvrcfg", settings.settings};
    WindowSizeLimits sizeLimits;
    juce::Component::SafePointer<AudioDeviceSetupDialog> dialog = new AudioDeviceSetupDialog(
        &deviceManager, &meterMgr, &configuration, settings.settings, folder.get());
    ASSERT_TRUE(pumpUntil([&] { return dialog->getPeer() != nullptr && dialog->isShowing(); }, 5s));
    pumpFor(300ms); // the size keeper finds the window
    const auto area = work_area::ofPrimaryDisplay();
    const std::string window =
        std::to_string(reinterpret_cast<juce::pointer_sized_uint>(dialog->getPeer()->getNativeHandle()));

    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };
    const Case cases[] = {{100, 100, 950, 790},
                          {5000, 5000, std::min(1300, area.getWidth()), std::min(1300, area.getHeight())},
                          {1000, 820, 1000, 820}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.askedWidth) + " x " + std::to_string(c.askedHeight));
        ASSERT_TRUE(XDriver::xdotool(
            {"windowsize", window, std::to_string(c.askedWidth), std::to_string(c.askedHeight)},
            [] { pumpFor(10ms); }));
        pumpUntil([&] { return dialog->getWidth() == c.width && dialog->getHeight() == c.height; }, 3s);
        pumpFor(200ms);
        EXPECT_EQ(dialog->getWidth(), c.width);
        EXPECT_EQ(dialog->getHeight(), c.height);
        // The contents are laid out for that size: OK under the meter buttons, inside it.
        auto& component = *dialog->getComponent();
        EXPECT_EQ(component.getBottom(),
                  dialog->getHeight() - dialog->getContentComponentBorder().getBottom());
        EXPECT_LE(component.getOkButton().getBottom() + 10, component.getHeight());
        EXPECT_TRUE(writeSnapshot(*dialog, "audio-device-settings-" + std::to_string(c.width) + "x" +
                                               std::to_string(c.height) + ".png"));
    }
    delete dialog.getComponent();
}
