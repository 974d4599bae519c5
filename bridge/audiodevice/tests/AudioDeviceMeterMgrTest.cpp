/*
 * Pins down what AudioDeviceMeterMgr does with a set-up when no device can be opened and no
 * configuration is attached. The tests pass an AudioDeviceInfo to setAudioDeviceInfo and read back
 * the cleaned copy, the side record or the source that level sources register with. Where the
 * outcome includes a trace message, the body runs inside traceOf and the captured text is
 * searched.
 */
#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/tests/JackTestLock.h"
#include "bridge/audiodevice/tests/LevelSourceFixtures.h"
#include "foundation/Ids.h"
#include "testing/ForkedChild.h"

using testing_support::monoSourceOnInput;

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

// No audio server runs for these tests: the manager applies set-ups to a device manager
// that finds no device, which is the state of a machine without audio hardware.
class AudioDeviceMeterMgrRules : public ::testing::Test
{
protected:
    // Runs once before the first fixture object is built, so the override is in place before any
    // device manager looks for a server.
    static void SetUpTestSuite() { ::setenv("JACK_DEFAULT_SERVER", "tessel_no_such_server", 1); }

    // Every meter maps input 0 to the centre channel, as these tests tell meters apart by id and
    // name only.
    static AudioDeviceMeterInfo meter(PluginID id, const char* name)
    {
        AudioDeviceMeterInfo m;
        m.pluginID = id;
        m.name = name;
        m.channelMapping = {{0, CT::centre}};
        return m;
    }

    testing_support::JackTestLock jackLock; // JUCE's JACK type looks for a server
    // New for each test. The managers refer to it and are locals of the test body, so they are
    // gone before it is destroyed.
    juce::AudioDeviceManager deviceManager;
};
} // namespace

TEST_F(AudioDeviceMeterMgrRules, KeepsTheFirstMeterOfEachIdAndNullIds)
{
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    const auto a = PluginID::createRandom();
    const auto b = PluginID::createRandom();
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    // Of the four meters "second a" is dropped for its repeated id, and the other three keep their
    // order.
    info.meters = {meter(a, "first a"), meter(b, "b"), meter(a, "second a"), meter(PluginID(), "no id")};

    mgr.setAudioDeviceInfo("file.xml", info);

    const auto& held = mgr.getAudioDeviceInfo().meters;
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].name, "first a");
    EXPECT_EQ(held[1].name, "b");
    EXPECT_EQ(held[2].name, "no id");
    EXPECT_EQ(mgr.getAudioDeviceInfo().deviceID, info.deviceID);
}

TEST_F(AudioDeviceMeterMgrRules, NullIdIsTracedAndKept)
{
    // The manager is built inside the body so that what it traces while applying the set-up is
    // captured. A failed check there ends the process with abort.
    const std::string trace = testing_support::traceOf(
        [&]
        {
            AudioDeviceMeterMgr mgr(deviceManager, nullptr);
            AudioDeviceInfo info;
            info.meters = {meter(PluginID(), "no id")};
            mgr.setAudioDeviceInfo("", info);
            if (mgr.getAudioDeviceInfo().meters.size() != 1)
                std::abort();
        });
    EXPECT_NE(trace.find("AudioDeviceMeterMgr::addMeter - PluginID is null"), std::string::npos) << trace;
}

TEST_F(AudioDeviceMeterMgrRules, KeepsAtMostEightChannels)
{
    // 9 and 8 lie on both sides of the limit, and 0 stays 0 instead of becoming the maximum. The
    // same manager takes all cases, so 3 after 8 shows that an earlier count does not linger.
    const std::pair<int, int> cases[] = {{16, 8}, {9, 8}, {8, 8}, {3, 3}, {0, 0}};
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    for (const auto& [given, kept] : cases)
    {
        AudioDeviceInfo info;
        info.numberOfChannels = given;
        mgr.setAudioDeviceInfo("", info);
        EXPECT_EQ(mgr.getAudioDeviceInfo().numberOfChannels, kept) << given;
    }
}

TEST_F(AudioDeviceMeterMgrRules, EverySetUpStartsANewEmptySource)
{
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    auto level = monoSourceOnInput(0);
    mgr.addLevelMeterSource(level.get()); // no source yet: nothing happens
    EXPECT_EQ(mgr.getSource(), nullptr);

    AudioDeviceInfo info;
    // No such device is found, yet the set-up still creates a source to register with.
    info.audioDeviceName = "absent";
    mgr.setAudioDeviceInfo("", info);
    ASSERT_NE(mgr.getSource(), nullptr);
    mgr.addLevelMeterSource(level.get());
    // Adding the same level source again has no effect, so the size stays 1.
    mgr.addLevelMeterSource(level.get());
    EXPECT_EQ(mgr.getSource()->getLevelMeterSources().size(), 1u);

    // Even an identical set-up discards the registrations, so level sources must be added again
    // after each call.
    mgr.setAudioDeviceInfo("", info);
    ASSERT_NE(mgr.getSource(), nullptr);
    EXPECT_TRUE(mgr.getSource()->getLevelMeterSources().empty());

    mgr.reset();
    EXPECT_EQ(mgr.getSource(), nullptr);
    EXPECT_TRUE(mgr.getAudioDeviceInfo().meters.empty());
    EXPECT_EQ(mgr.getAudioDeviceInfo().audioDeviceName, "");
    mgr.removeLevelMeterSource(level.get()); // no source: nothing happens
}

TEST_F(AudioDeviceMeterMgrRules, AppliedSetUpDoesNotShareColoursWithTheCallersCopy)
{
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    AudioDeviceInfo working;
    working.meters = {meter(PluginID::createRandom(), "m")};
    mgr.setAudioDeviceInfo("", working);

    // Value trees share their data when copied, so a stop appended to the caller's tree would show
    // up in the manager's meter if the manager had kept the same tree. Its child count of 0 proves
    // a separate one.
    juce::ValueTree stop(Ids::ColorSegment);
    stop.setProperty(Ids::color, "ffff0000", nullptr);
    working.meters[0].meterColor.appendChild(stop, nullptr);
    EXPECT_EQ(mgr.getAudioDeviceInfo().meters[0].meterColor.getNumChildren(), 0);
}

TEST_F(AudioDeviceMeterMgrRules, SideRecordKeepsWhatJuceSetUpLacks)
{
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    // Before any set-up the record equals a default-constructed one.
    EXPECT_EQ(mgr.getSetupExtras(), AudioDeviceSetupExtras());
    AudioDeviceInfo info;
    info.audioDeviceType = "Dante";
    info.eNetName = "en7";
    info.danteTimeSource = 2;
    mgr.setAudioDeviceInfo("", info);
    EXPECT_EQ(mgr.getSetupExtras().deviceTypeName, "Dante");
    EXPECT_EQ(mgr.getSetupExtras().networkInterfaceName, "en7");
    EXPECT_EQ(mgr.getSetupExtras().timeSource, 2);
    // A type this platform lacks keeps the set-up and its meters.
    EXPECT_EQ(mgr.getAudioDeviceInfo().audioDeviceType, "Dante");
}

TEST_F(AudioDeviceMeterMgrRules, WithoutAnyDeviceTheManagerStartsEmptyAndSaysWhy)
{
    const std::string trace = testing_support::traceOf(
        [&]
        {
            AudioDeviceMeterMgr mgr(deviceManager, nullptr);
            AudioDeviceInfo info;
            info.audioDeviceName = "system";
            info.meters = {meter(PluginID::createRandom(), "m")};
            mgr.setAudioDeviceInfo("", info);
            auto level = monoSourceOnInput(0);
            mgr.addLevelMeterSource(level.get());
            // The set-up counts as applied without a device: the source exists and the meter is
            // kept.
            if (deviceManager.getCurrentAudioDevice() != nullptr || mgr.getSource() == nullptr ||
                mgr.getAudioDeviceInfo().meters.size() != 1)
                std::abort();
            // Needed before the body ends, because level is declared after mgr and is destroyed
            // first, while the manager's source would still list it.
            mgr.removeLevelMeterSource(level.get());
        });
    // Only the prefix is compared, as the reason after it is not fixed here.
    EXPECT_NE(trace.find("AudioDeviceMeterMgr::setAudioDeviceInfo - "), std::string::npos) << trace;
}
