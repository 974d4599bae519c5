/*
 * Checks AudioDeviceSource as the live callback of a device on a JACK test server: a player client
 * feeds a known signal into one bridge input, and the level sources show which input was metered
 * and at what level. The fixture opens the device; a test then adds its level sources, registers
 * the callback and only after that connects ports. Audio runs on while the test polls, so readings
 * are waited for with a time limit, and one that should stay at the floor is judged after more
 * blocks have passed.
 */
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

// The test server's device open, the source as its callback once a test adds it.
class SourceOnJackDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so the
        // bodies use the current device without a null check.
        ASSERT_TRUE(server.ready()) << server.output();
        const auto error = openJackSystemDevice(deviceManager);
        ASSERT_TRUE(error.isEmpty()) << error;
        ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
    }

    void TearDown() override
    {
        // The callback goes first: the level sources and this fixture's source are destroyed after
        // TearDown, and the device must no longer call into them by then.
        deviceManager.removeAudioCallback(&source);
        deviceManager.closeAudioDevice();
    }

    JackTestServer server;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceSource source;
};

class AudioDeviceSourceOnJack : public SourceOnJackDevice, public ::testing::WithParamInterface<SignalCase>
{
protected:
    // Members, so that they outlive the callback even when a test body stops early.
    std::unique_ptr<LevelMeterSource> onInput2;
    std::unique_ptr<LevelMeterSource> onInput0;
};

class AudioDeviceSourceOnJackInputs : public SourceOnJackDevice
{
protected:
    // Members, so that they outlive the callback even when a test body stops early.
    std::vector<std::unique_ptr<LevelMeterSource>> onInput;
    std::unique_ptr<LevelMeterSource> unmapped;
};
} // namespace

TEST_P(AudioDeviceSourceOnJack, MetersInputTwoOnlyAndSilencesTheOutputs)
{
    const SignalCase& c = GetParam();
    onInput2 = monoSourceOnInput(2, c.meterType);
    onInput0 = monoSourceOnInput(0, c.meterType);
    source.addLevelMeterSource(onInput2.get());
    source.addLevelMeterSource(onInput0.get());
    // With the device already open, JUCE calls audioDeviceAboutToStart before this returns, so the
    // sample rate can be checked without waiting.
    deviceManager.addAudioCallback(&source);
    EXPECT_EQ(source.getSampleRate(), 48000.0);

    JackSignalPlayer player(server.name(), 1, 8);
    ASSERT_TRUE(player.isOpen());
    // At 48000 Hz a 1500 Hz cycle takes 32 samples, so 256 samples hold 8 of them. No cycle is cut
    // at a block's edge, which keeps the RMS equal from block to block.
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
    // The clock moves with silent blocks too: 20 * 256 is 5120 samples, about 107 ms at 48000 Hz.
    // Without this wait a floor reading could just mean that no block had come.
    ASSERT_TRUE(
        pumpUntil([&] { return onInput0->sampleClock.load() > clock + 20 * 256; }, std::chrono::seconds(20)));
    EXPECT_NEAR(onInput2->getLevel(0, c.meterType), c.expectedLevel, 0.1f);
    EXPECT_EQ(onInput2->getClip(0, c.meterType), c.clips);
    EXPECT_FLOAT_EQ(onInput0->getLevel(0, c.meterType), -100.0f);
    EXPECT_FLOAT_EQ(onInput0->getPeak(0, c.meterType), -100.0f);
    EXPECT_FALSE(onInput0->getClip(0, c.meterType));

    // A peak of zero means something only once audio has come back from the outputs.
    ASSERT_TRUE(pumpUntil([&] { return player.samplesHeard() > 20 * 256; }, std::chrono::seconds(20)));
    for (int output = 0; output < 8; ++output)
        EXPECT_EQ(player.heardPeak(output), 0.0f) << "output " << output;
}

// +6 dB is about twice full scale, hence the clip. A sine's RMS lies 3.01 dB under its peak, so
// the -6 dB sine reads -9.01 under kRMS. The last argument makes each case's name the test's
// suffix, so names must be unique and hold only letters, digits and underscores.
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

// JACK hands the callback only its connected inputs, one after another. With "in_3" left
// unconnected the signal played into "in_5" is metered as input 5, not as input 4, and a
// source with no channel map (a meter whose channels are on no input) meters nothing.
TEST_F(AudioDeviceSourceOnJackInputs, AnUnconnectedInputShiftsNoOtherOntoAWrongMeter)
{
    const auto meterType = MeterTypes::kInstant;
    for (int input = 0; input < 8; ++input)
    {
        onInput.push_back(monoSourceOnInput(input, meterType));
        source.addLevelMeterSource(onInput.back().get());
    }
    unmapped = monoSourceOnInput(0, meterType);
    unmapped->channelMap.clear();
    source.addLevelMeterSource(unmapped.get());
    deviceManager.addAudioCallback(&source);

    JackSignalPlayer player(server.name(), 1, 0);
    ASSERT_TRUE(player.isOpen());
    player.play(0, JackSignalPlayer::Signal::dc, -6.0f);
    // Indices count from 0 and port names from 1, so bridgeInputPort(2) is "in_3". With it
    // disconnected, "in_5" is the fourth channel handed over (after 1, 2 and 4), yet its signal
    // must land on index 4, not 3.
    ASSERT_TRUE(player.disconnect("system:capture_3", bridgeInputPort(2)));
    ASSERT_TRUE(player.connectOutput(0, bridgeInputPort(4)));
    // The gap must have reached the device before levels are judged, or the test could pass with
    // the inputs still contiguous.
    ASSERT_TRUE(pumpUntil([&] { return !deviceManager.getCurrentAudioDevice()->getActiveInputChannels()[2]; },
                          std::chrono::seconds(10)))
        << "in_3 still counts as connected";

    // Kept for later instead of asserted, so that after a timeout the loop below still shows which
    // input took the signal.
    const bool metered = pumpUntil([&] { return std::abs(onInput[4]->getLevel(0, meterType) + 6.0f) < 0.1f; },
                                   std::chrono::seconds(10));
    // Many more blocks pass: the other inputs stay at the floor.
    const uint64_t clock = onInput[2]->sampleClock.load();
    pumpUntil([&] { return onInput[2]->sampleClock.load() > clock + 20 * 256; }, std::chrono::seconds(10));
    EXPECT_TRUE(metered) << "input 5 reads " << onInput[4]->getLevel(0, meterType);
    for (int input = 0; input < 8; ++input)
    {
        if (input == 4)
            continue;
        EXPECT_FLOAT_EQ(onInput[static_cast<size_t>(input)]->getLevel(0, meterType), -100.0f)
            << "input " << input + 1;
    }
    EXPECT_EQ(unmapped->sampleClock.load(), 0u) << "a source on no input meters nothing";
    EXPECT_FLOAT_EQ(unmapped->getLevel(0, meterType), -100.0f);
}
