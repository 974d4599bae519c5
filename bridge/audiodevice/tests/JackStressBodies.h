#pragma once

#include "bridge/audiodevice/AudioDeviceSource.h"
#include "bridge/audiodevice/tests/JackDeviceFixture.h"

namespace testing_support
{
// Level sources come and go, and the set-up dialog turns metering off and on, while a real
// JACK device runs the source's callback. Shared by the AddressSanitizer and the
// ThreadSanitizer runs.
inline void sourceChurnOnJack()
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    juce::AudioDeviceManager deviceManager;
    const auto error = openJackSystemDevice(deviceManager);
    ASSERT_TRUE(error.isEmpty()) << error;

    AudioDeviceSource source;
    deviceManager.addAudioCallback(&source);
    FeedChurn churn{[&](LevelMeterSource* s) { source.addLevelMeterSource(s); },
                    [&](LevelMeterSource* s) { source.removeLevelMeterSource(s); },
                    [&](int round)
                    {
                        source.setEnabled(false);
                        source.setEnabled(true);
                        (void)round;
                    }};
    churn.run(40);
    deviceManager.removeAudioCallback(&source);
    deviceManager.closeAudioDevice();
}
} // namespace testing_support
