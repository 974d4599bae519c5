/*
 * Restores the last audio set-up against a running JACK server and checks both what the meter
 * manager then holds and what lies in the settings folder. A test first stores a path under
 * "LastAudioDeviceSettings", then calls restore() from the fixture. The outcome depends on whether
 * that path leads to a set-up file: if so its contents are applied, if not a default is built from
 * the opened device.
 */
#include <gtest/gtest.h>

#include "bridge/app/AudioDeviceShell.h"
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/JackTestServer.h"

using namespace testing_support;

namespace
{
struct RestoreOnJack : ::testing::Test
{
    // A fatal failure here keeps the test body from running, and the server's output tells why it
    // did not come up.
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.output(); }

    AudioDeviceShell::Restored restore()
    {
        return AudioDeviceShell::restoreLastSetUp(deviceManager, meterMgr, settings.settings, folder);
    }

    // The order of the members matters: the server is made first and goes last, so it outlives the
    // device manager that may hold a device open on it. The folder's path comes from settings, and
    // meterMgr keeps to a deviceManager that must already exist.
    JackTestServer server;
    BridgeSettingsFile settings;
    juce::File folder = settings.dir.file("Gantry Device Settings");
    juce::AudioDeviceManager deviceManager;
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
};
} // namespace

// A remembered set-up file that went missing: the server's device opens with its inputs,
// and a default set-up (one mono meter per input) is used and written under its name.
TEST_F(RestoreOnJack, MissingFileGivesADefaultSetUpWrittenUnderTheDeviceName)
{
    const auto missing = folder.getChildFile("Gone.xml");
    settings.settings.setValue("LastAudioDeviceSettings", missing.getFullPathName());
    ASSERT_EQ(restore(), AudioDeviceShell::Restored::defaultSetUp);
    auto* device = deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "JACK");

    const auto& info = meterMgr.getAudioDeviceInfo();
    EXPECT_EQ(info.audioDeviceName, device->getName().toStdString());
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.numberOfChannels, 8);
    // The size is asserted, not just expected, because the loop below indexes eight meters.
    ASSERT_EQ(info.meters.size(), 8u);
    for (int i = 0; i < 8; ++i)
    {
        const auto& meter = info.meters[static_cast<size_t>(i)];
        EXPECT_EQ(meter.name, "Meter " + std::to_string(i + 1));
        EXPECT_EQ(meter.audioChannelSetFormat, kFormat_Mono);
        ASSERT_EQ(meter.channelMapping.size(), 1u);
        // Inputs count from 0 and names from 1, so "Meter 1" listens to input 0 and "Meter 8" to
        // input 7.
        EXPECT_EQ(meter.channelMapping[0].first, i);
        EXPECT_EQ(meter.channelMapping[0].second, juce::AudioChannelSet::centre);
    }
    ASSERT_NE(meterMgr.getSource(), nullptr);

    const auto written = folder.getChildFile(device->getName() + ".xml");
    // Reading the file back and comparing whole set-ups shows that nothing was lost on the way to
    // disk.
    AudioDeviceInfo read;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(written, read));
    EXPECT_EQ(read, info);
    EXPECT_EQ(settings.settings.getValue("LastAudioDeviceSettings", {}), missing.getFullPathName())
        << "the setting still names the missing file";
    EXPECT_FALSE(missing.exists());
}

// An engineer's file of the device's name is never replaced by a default set-up.
TEST_F(RestoreOnJack, ExistingFileOfTheDeviceNameIsKept)
{
    folder.createDirectory();
    // The server's device is called "system", so this is the very path a default set-up would be
    // written to.
    const auto own = folder.getChildFile("system.xml");
    // The text holds nothing but a display name, so any rewrite of the file would show in the
    // comparison at the end.
    ASSERT_TRUE(own.replaceWithText("<AudioDeviceInfo><DisplayName value=\"mine\"/></AudioDeviceInfo>"));
    settings.settings.setValue("LastAudioDeviceSettings", folder.getChildFile("Gone.xml").getFullPathName());
    ASSERT_EQ(restore(), AudioDeviceShell::Restored::defaultSetUp);
    EXPECT_EQ(own.loadFileAsString(), "<AudioDeviceInfo><DisplayName value=\"mine\"/></AudioDeviceInfo>");
}

// The remembered file's set-up is applied: its meters, its device, its id.
TEST_F(RestoreOnJack, RememberedFileIsAppliedToTheDevice)
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = "Desk";
    info.audioDeviceName = "system";
    info.sampleRate = 48000;
    info.bufferSize = 256;
    AudioDeviceMeterInfo stereo;
    stereo.pluginID = PluginID::createRandom();
    stereo.name = "Room";
    stereo.setAudioChannelSetFormat(kFormat_Stereo);
    // Inputs 2 and 3 differ from what a default set-up would give its first meters, which start at
    // input 0.
    stereo.channelMapping = {{2, juce::AudioChannelSet::left}, {3, juce::AudioChannelSet::right}};
    info.meters = {stereo};
    folder.createDirectory();
    const auto file = folder.getChildFile("Desk.xml");
    ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(info, file));
    settings.settings.setValue("LastAudioDeviceSettings", file.getFullPathName());

    ASSERT_EQ(restore(), AudioDeviceShell::Restored::fromFile);
    ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(deviceManager.getCurrentAudioDevice()->getName(), "system");
    // The id was made at random above, so it can only have come from the file.
    EXPECT_EQ(meterMgr.getAudioDeviceInfo().deviceID, info.deviceID);
    ASSERT_EQ(meterMgr.getAudioDeviceInfo().meters.size(), 1u);
    EXPECT_EQ(meterMgr.getAudioDeviceInfo().meters[0].name, "Room");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "nothing else written";
}
