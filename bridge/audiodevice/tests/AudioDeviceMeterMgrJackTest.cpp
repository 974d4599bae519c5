#include <gtest/gtest.h>

#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/ManagerStressBodies.h"

using namespace testing_support;

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

AudioDeviceMeterInfo monoMeter(const char* name, int input)
{
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.name = name;
    m.channelMapping = {{input, CT::centre}};
    return m;
}
} // namespace

// The road a local input takes in the bridge: JACK device, the manager's callback, the
// level source of the audio-device system's plug-in in the configuration.
TEST(AudioDeviceMeterMgrOnJack, DcOnInputTwoReachesOnlyTheMeterMappedToIt)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    // The outputs are the device manager's own (the manager sets only the input side).
    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);

    AudioDeviceInfo info = jackSetUp();
    info.meters = {monoMeter("Input 3", 2), monoMeter("Input 1", 0)};
    mgr.setAudioDeviceInfo("", info);
    auto* device = deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "JACK");
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 8);
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 8);
    ASSERT_NE(mgr.getSource(), nullptr);
    EXPECT_EQ(mgr.getSource()->getSampleRate(), 48000.0);

    {
        Configuration configuration(&mgr, ".qvrcfg", settings.settings);
        addAudioDeviceSystem(configuration, mgr);
        EXPECT_EQ(mgr.getSource()->getLevelMeterSources().size(), 2u);
        LevelMeterSource* onInput2 = configuration.getPlugin(info.meters[0].pluginID)->getLevelSource();
        LevelMeterSource* onInput0 = configuration.getPlugin(info.meters[1].pluginID)->getLevelSource();
        const auto type = configuration.getBallisticsType();

        JackSignalPlayer player(server.name(), 1, 8);
        ASSERT_TRUE(player.isOpen());
        player.play(0, JackSignalPlayer::Signal::dc, 6.0f);
        ASSERT_TRUE(player.connectOutput(0, bridgeInputPort(2)));
        for (int output = 0; output < 8; ++output)
            ASSERT_TRUE(player.connectInput(bridgeOutputPort(output), output));
        player.resetHeard();

        ASSERT_TRUE(pumpUntil([&] { return std::abs(onInput2->getLevel(0, type) - 6.0f) < 0.1f; },
                              std::chrono::seconds(20)))
            << "level " << onInput2->getLevel(0, type);
        const uint64_t clock = onInput0->sampleClock.load();
        ASSERT_TRUE(pumpUntil([&] { return onInput0->sampleClock.load() > clock + 20 * 256; },
                              std::chrono::seconds(20)));
        EXPECT_TRUE(onInput2->getClip(0, type));
        EXPECT_FLOAT_EQ(onInput0->getLevel(0, type), -100.0f);
        EXPECT_FALSE(onInput0->getClip(0, type));
        ASSERT_TRUE(pumpUntil([&] { return player.samplesHeard() > 20 * 256; }, std::chrono::seconds(20)));
        for (int output = 0; output < 8; ++output)
            EXPECT_EQ(player.heardPeak(output), 0.0f) << "output " << output;

        mgr.setConfiguration(nullptr);
    }
    // The configuration took its level sources out of the callback before deleting them.
    EXPECT_TRUE(mgr.getSource()->getLevelMeterSources().empty());
}

// A set-up applied to a device manager that was never initialised (a first start: the
// application initialises it only when it restores a stored set-up) opens the inputs it
// names, or the most the bridge meters when it names no count; the device runs and meters.
TEST(AudioDeviceMeterMgrOnJack, AFreshDeviceManagerOpensTheSetUpsInputsAndMeters)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    for (const auto& [count, active] : {std::pair{0, 8}, std::pair{2, 2}})
    {
        SCOPED_TRACE("numberOfChannels " + std::to_string(count));
        BridgeSettingsFile settings;
        juce::AudioDeviceManager deviceManager;
        AudioDeviceMeterMgr mgr(deviceManager, nullptr);
        AudioDeviceInfo info = jackSetUp();
        info.numberOfChannels = count;
        info.meters = {monoMeter("Input 1", 0)};
        mgr.setAudioDeviceInfo("", info);

        auto* device = deviceManager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->isOpen());
        EXPECT_TRUE(device->isPlaying());
        EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), active);

        Configuration configuration(&mgr, ".qvrcfg", settings.settings);
        addAudioDeviceSystem(configuration, mgr);
        LevelMeterSource* onInput0 = configuration.getPlugin(info.meters[0].pluginID)->getLevelSource();
        JackSignalPlayer player(server.name(), 1, 0);
        ASSERT_TRUE(player.isOpen());
        player.play(0, JackSignalPlayer::Signal::dc, -6.0f);
        ASSERT_TRUE(player.connectOutput(0, bridgeInputPort(0)));
        const auto type = configuration.getBallisticsType();
        EXPECT_TRUE(pumpUntil([&] { return std::abs(onInput0->getLevel(0, type) + 6.0f) < 0.1f; },
                              std::chrono::seconds(20)))
            << "level " << onInput0->getLevel(0, type);
        mgr.setConfiguration(nullptr);
    }
}

TEST(AudioDeviceMeterMgrOnJack, SourcesAndSetUpsChangeWhileJackRuns)
{
    managerChurnOnJack();
}
