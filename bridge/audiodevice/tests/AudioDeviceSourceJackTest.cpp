#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceSource.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackStressBodies.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "bridge/audiodevice/tests/LevelSourceFixtures.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
struct SignalCase
{
    const char* what;
    JackSignalPlayer::Signal signal;
    float peakDbfs;
    unsigned long long meterType;
    float expectedLevel;
    bool clips;
};

class AudioDeviceSourceOnJack : public ::testing::TestWithParam<SignalCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ready()) << server.output();
        const auto error = openJackSystemDevice(deviceManager);
        ASSERT_TRUE(error.isEmpty()) << error;
        ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
    }

    void TearDown() override
    {
        deviceManager.removeAudioCallback(&source);
        deviceManager.closeAudioDevice();
    }

    JackTestServer server;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceSource source;
    // Members, so that they outlive the callback even when a test body stops early.
    std::unique_ptr<LevelMeterSource> onInput2;
    std::unique_ptr<LevelMeterSource> onInput0;
};
} // namespace

TEST_P(AudioDeviceSourceOnJack, MetersInputTwoOnlyAndSilencesTheOutputs)
{
    const SignalCase& c = GetParam();
    onInput2 = monoSourceOnInput(2, c.meterType);
    onInput0 = monoSourceOnInput(0, c.meterType);
    source.addLevelMeterSource(onInput2.get());
    source.addLevelMeterSource(onInput0.get());
    deviceManager.addAudioCallback(&source);
    EXPECT_EQ(source.getSampleRate(), 48000.0);

    JackSignalPlayer player(server.name(), 1, 8);
    ASSERT_TRUE(player.isOpen());
    player.play(0, c.signal, c.peakDbfs, 1500.0); // 8 whole cycles per block
    ASSERT_TRUE(player.connectOutput(0, bridgeInputPort(2)));
    for (int output = 0; output < 8; ++output)
        ASSERT_TRUE(player.connectInput(bridgeOutputPort(output), output));
    player.resetHeard();

    ASSERT_TRUE(pumpUntil([&]
                          { return std::abs(onInput2->getLevel(0, c.meterType) - c.expectedLevel) < 0.1f; },
                          std::chrono::seconds(20)))
        << "level " << onInput2->getLevel(0, c.meterType);

    // Many more blocks pass with the signal on input 2: input 0 stays at the floor.
    const uint64_t clock = onInput0->sampleClock.load();
    ASSERT_TRUE(
        pumpUntil([&] { return onInput0->sampleClock.load() > clock + 20 * 256; }, std::chrono::seconds(20)));
    EXPECT_NEAR(onInput2->getLevel(0, c.meterType), c.expectedLevel, 0.1f);
    EXPECT_EQ(onInput2->getClip(0, c.meterType), c.clips);
    EXPECT_FLOAT_EQ(onInput0->getLevel(0, c.meterType), -100.0f);
    EXPECT_FLOAT_EQ(onInput0->getPeak(0, c.meterType), -100.0f);
    EXPECT_FALSE(onInput0->getClip(0, c.meterType));

    ASSERT_TRUE(pumpUntil([&] { return player.samplesHeard() > 20 * 256; }, std::chrono::seconds(20)));
    for (int output = 0; output < 8; ++output)
        EXPECT_EQ(player.heardPeak(output), 0.0f) << "output " << output;
}

INSTANTIATE_TEST_SUITE_P(Signals, AudioDeviceSourceOnJack,
                         ::testing::Values(SignalCase{"dc_plus6", JackSignalPlayer::Signal::dc, 6.0f,
                                                      MeterTypes::kInstant, 6.0f, true},
                                           SignalCase{"sine_minus6_peak", JackSignalPlayer::Signal::sine,
                                                      -6.0f, MeterTypes::kInstant, -6.0f, false},
                                           SignalCase{"sine_minus6_rms", JackSignalPlayer::Signal::sine,
                                                      -6.0f, MeterTypes::kRMS, -9.01f, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(AudioDeviceSourceChurn, SourcesComeAndGoWhileJackRuns)
{
    sourceChurnOnJack();
}
