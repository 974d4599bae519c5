/*
 * Checks the audio-device shell's folder and restore decisions, then how a configuration follows a
 * new audio set-up. The shell tests work in temporary folders and look at return values and at
 * what exists on disk afterwards. The rebuild tests hand a set-up to the meter manager and then
 * call AudioDeviceSystem::rebuild(), which brings the configuration's devices and plug-ins into
 * line with it. That order matters, since rebuild() is given no set-up of its own, only the
 * manager.
 */
#include <gtest/gtest.h>

#include "bridge/app/AudioDeviceShell.h"
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"

using namespace testing_support;

namespace
{
// A meter with a fresh random id that takes one input to the centre channel. The random id lets
// tests tell meters apart even when their names change.
AudioDeviceMeterInfo mono(const std::string& name, int input)
{
    AudioDeviceMeterInfo meter;
    meter.pluginID = PluginID::createRandom();
    meter.name = name;
    meter.channelMapping = {{input, juce::AudioChannelSet::centre}};
    return meter;
}

// Uses one name for both the display and the device, and a new id each time, so two calls always
// describe two different audio systems.
AudioDeviceInfo setUp(const std::string& name, std::vector<AudioDeviceMeterInfo> meters)
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = name;
    info.audioDeviceName = name;
    info.meters = std::move(meters);
    return info;
}

// Names come in the order the device lists its plug-ins, so a comparison checks order as well. The
// device must be in the configuration, as the result of getDevice() is used without a check.
std::vector<std::string> pluginNames(const Configuration& configuration, const DeviceID& id)
{
    std::vector<std::string> names;
    for (const auto& pluginId : configuration.getDevice(id)->getPlugins())
        names.push_back(configuration.getPlugin(pluginId)->getName());
    return names;
}
} // namespace

// The copy question is due only while the new folder is missing and the old one exists.
TEST(AudioDeviceShellTest, FolderQuestionAndFolderCreation)
{
    TempDirectory dir;
    const auto newFolder = dir.file("Gantry Device Settings");
    const auto oldFolder = dir.file("Tessel Gantry Device Settings");
    // Neither folder exists yet, so there is nothing to copy and no question to ask.
    EXPECT_FALSE(AudioDeviceShell::folderQuestionDue(newFolder, oldFolder));
    AudioDeviceShell::prepareSettingsFolder(newFolder, oldFolder);
    EXPECT_TRUE(newFolder.isDirectory()) << "first start: the folder is made";

    newFolder.deleteRecursively();
    oldFolder.createDirectory();
    EXPECT_TRUE(AudioDeviceShell::folderQuestionDue(newFolder, oldFolder));
    // An empty juce::File stands for no old folder at all and counts as one that does not exist.
    EXPECT_FALSE(AudioDeviceShell::folderQuestionDue(newFolder, juce::File()));
    newFolder.createDirectory();
    // Both folders exist now, and the new one being there settles it.
    EXPECT_FALSE(AudioDeviceShell::folderQuestionDue(newFolder, oldFolder));
}

// Without a remembered set-up nothing is opened and nothing is written.
TEST(AudioDeviceShellTest, NoRememberedSetUpOpensNothing)
{
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceMeterMgr meterMgr(deviceManager, nullptr);
    const auto folder = settings.dir.file("Gantry Device Settings");
    EXPECT_EQ(AudioDeviceShell::restoreLastSetUp(deviceManager, meterMgr, settings.settings, folder),
              AudioDeviceShell::Restored::noSetting);
    EXPECT_EQ(deviceManager.getCurrentAudioDevice(), nullptr);
    // The restore must not even create the settings folder when it has nothing to remember.
    EXPECT_FALSE(folder.exists());

    // A relative path names no file: treated as a missing file, never as a path.
    settings.settings.setValue("LastAudioDeviceSettings", "../../etc/passwd");
    // Which of the two results comes depends on whether the machine running the test has an audio
    // device to open, so both are accepted. What must not come back is fromFile or noSetting.
    const auto restored =
        AudioDeviceShell::restoreLastSetUp(deviceManager, meterMgr, settings.settings, folder);
    EXPECT_TRUE(restored == AudioDeviceShell::Restored::noDevice ||
                restored == AudioDeviceShell::Restored::defaultSetUp);
}

// The rebuild after a new set-up was accepted, on the audio-device layer's helper.
struct RebuildTest : ::testing::Test
{
    // deviceManager stands before meterMgr because the latter is built from it and must be
    // destroyed first.
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
};

TEST_F(RebuildTest, ReplacesAnotherAudioSystemAndKeepsRenamedMetersInPlace)
{
    ConfigurationBasic configuration(&meterMgr, ".qvrcfg", settings.settings);
    // This system is added straight to the configuration and never appears in a set-up, which is
    // how the test tells it from the audio interface.
    const auto network = DeviceID::createRandom();
    configuration.addDevice(network, "Stage");
    const auto old = setUp("Old Desk", {mono("A", 0)});
    meterMgr.setAudioDeviceInfo({}, old);
    AudioDeviceSystem::rebuild(&configuration, meterMgr);
    ASSERT_NE(configuration.getDevice(old.deviceID), nullptr);

    // The new set-up has its own device id, so the rebuild has to remove the old system and add
    // this one, not rename it.
    auto info = setUp("Desk", {mono("Kick", 0), mono("Snare", 1)});
    meterMgr.setAudioDeviceInfo({}, info);
    AudioDeviceSystem::rebuild(&configuration, meterMgr);
    EXPECT_EQ(configuration.getDevice(old.deviceID), nullptr) << "the other audio interface goes";
    ASSERT_NE(configuration.getDevice(info.deviceID), nullptr);
    EXPECT_NE(configuration.getDevice(network), nullptr) << "network systems stay";
    EXPECT_EQ(configuration.getDevice(info.deviceID)->getKind(), 2u);
    EXPECT_EQ(pluginNames(configuration, info.deviceID), (std::vector<std::string>{"Kick", "Snare"}));
    EXPECT_EQ(meterMgr.getSource()->getLevelMeterSources().size(), 2u);

    // A linked plug-in of the audio system stays although no meter names it; a renamed
    // meter keeps its entry.
    auto* kick = configuration.getPlugin(info.meters[0].pluginID);
    auto* snare = configuration.getPlugin(info.meters[1].pluginID);
    const auto linked = configuration.addLinkedPlugin(info.deviceID, kick, snare);
    ASSERT_FALSE(linked.isNull());
    // Only the name changes; the plug-in id stays and is what ties the meter to its entry.
    info.meters[0].name = "Kick In";
    meterMgr.setAudioDeviceInfo({}, info);
    AudioDeviceSystem::rebuild(&configuration, meterMgr);
    EXPECT_EQ(configuration.getPlugin(info.meters[0].pluginID), kick) << "same entry";
    EXPECT_EQ(kick->getName(), "Kick In");
    EXPECT_NE(configuration.getPlugin(linked), nullptr);
}

TEST_F(RebuildTest, TemplateWithoutTheAudioInterfaceIsNotTouched)
{
    ConfigurationTemplate configuration(&meterMgr, ".qvrtmp", settings.settings);
    meterMgr.setAudioDeviceInfo({}, setUp("Desk", {mono("Kick", 0)}));
    AudioDeviceSystem::rebuild(&configuration, meterMgr);
    // Without the property a template stays empty, even though the manager holds a set-up with a
    // meter.
    EXPECT_TRUE(configuration.getDevices().empty());

    // The same set-up is still in the manager, so the property alone makes the difference to the
    // second rebuild.
    configuration.tree_.setProperty(Ids::includeAudioDeviceInTemplate, true, nullptr);
    AudioDeviceSystem::rebuild(&configuration, meterMgr);
    EXPECT_EQ(configuration.getDevices().size(), 1u);
}
