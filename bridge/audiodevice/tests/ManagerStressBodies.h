#pragma once

#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/tests/JackDeviceFixture.h"

namespace testing_support
{
// The JACK set-up the manager tests apply: the test server's "system" device, 8 inputs.
inline AudioDeviceInfo jackSetUp()
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = "JACK inputs";
    info.audioDeviceType = "JACK";
    info.audioDeviceName = "system";
    info.sampleRate = 48000;
    info.bufferSize = 256;
    info.numberOfChannels = 8;
    return info;
}

// Level sources come and go and set-ups are applied again while the device runs. Shared
// by the AddressSanitizer and the ThreadSanitizer runs.
inline void managerChurnOnJack()
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    juce::AudioDeviceManager deviceManager;
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    AudioDeviceInfo info = jackSetUp();
    mgr.setAudioDeviceInfo("", info);
    ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);

    FeedChurn churn{[&](LevelMeterSource* s) { mgr.addLevelMeterSource(s); },
                    [&](LevelMeterSource* s) { mgr.removeLevelMeterSource(s); },
                    [&](int round)
                    {
                        if (round % 4 == 3)
                        {
                            info.displayName = "round " + std::to_string(round);
                            mgr.setAudioDeviceInfo("", info);
                        }
                    }};
    churn.run(24);
    mgr.reset();
    deviceManager.closeAudioDevice();
}
} // namespace testing_support
