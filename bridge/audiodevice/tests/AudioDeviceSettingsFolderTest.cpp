#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"

using namespace testing_support;

// Save As: the chosen name gets ".xml" unless it ends in exactly that; the file holds the
// set-up with the DeviceID it has (the one the set-up window applies) and becomes the set-up
// restored at the next start.
TEST(AudioDeviceSettingsFolderTest, SaveAsWritesTheSetUpAndRemembersItsPath)
{
    BridgeSettingsFile settings;
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = info.audioDeviceName = "Desk";
    for (const auto& [name, input] : {std::pair{"Kick", 0}, std::pair{"Snare", 1}})
    {
        AudioDeviceMeterInfo meter;
        meter.pluginID = PluginID::createRandom();
        meter.name = name;
        meter.channelMapping = {{input, juce::AudioChannelSet::centre}};
        info.meters.push_back(meter);
    }
    const auto folder = settings.dir.file("Gantry Device Settings");
    juce::File chosen;
    juce::File offered;
    const auto saved = AudioDeviceSettingsFolder::chooser();
    AudioDeviceSettingsFolder::chooser() =
        [&](const juce::File& start, std::function<void(const juce::File&)> done)
    {
        offered = start;
        done(chosen);
    };
    struct Row
    {
        const char* chosen;
        const char* written;
    };
    for (const auto& row : {Row{"Studio", "Studio.xml"}, Row{"Live.xml", "Live.xml"},
                            Row{"Booth.XML", "Booth.XML.xml"}, Row{"Desk.txt", "Desk.txt.xml"}})
    {
        SCOPED_TRACE(row.chosen);
        chosen = folder.getChildFile(row.chosen);
        AudioDeviceSettingsFolder::saveAs(info, settings.settings, folder);
        EXPECT_EQ(offered, folder.getChildFile("New Meter Configuration"));
        const auto written = folder.getChildFile(row.written);
        EXPECT_EQ(settings.settings.getValue("LastAudioDeviceSettings", {}), written.getFullPathName());
        AudioDeviceInfo read;
        ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(written, read));
        EXPECT_EQ(read.deviceID, info.deviceID);
        EXPECT_FALSE(read.deviceID.isNull());
        ASSERT_EQ(read.meters.size(), 2u);
        EXPECT_EQ(read.meters[0].pluginID, info.meters[0].pluginID) << "meters keep their ids";
    }

    // Cancelled: nothing written, the setting unchanged.
    const auto before = settings.settings.getValue("LastAudioDeviceSettings", {});
    const int files = folder.getNumberOfChildFiles(juce::File::findFiles);
    chosen = juce::File();
    AudioDeviceSettingsFolder::saveAs(info, settings.settings, folder);
    EXPECT_EQ(settings.settings.getValue("LastAudioDeviceSettings", {}), before);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), files);
    AudioDeviceSettingsFolder::chooser() = saved;
}

// A failed write speaks of the previous file only where there was one: a new set-up file in a
// folder that cannot hold it had none.
TEST(AudioDeviceSettingsFolderTest, AFailedWriteSpeaksOfAPreviousFileOnlyWhereThereWasOne)
{
    TempDirectory dir;
    const auto newFile = dir.file("no such folder").getChildFile("New Meter Configuration.xml");
    const auto written = AudioDeviceInfoSerializer::serialize(AudioDeviceInfo(), newFile);
    ASSERT_TRUE(written.failed());
    const auto text = AudioDeviceSettingsFolder::saveFailureText(written, newFile.existsAsFile());
    EXPECT_TRUE(text.startsWith(written.getErrorMessage())) << text;
    EXPECT_FALSE(text.containsIgnoreCase("previous file")) << text;
    EXPECT_TRUE(AudioDeviceSettingsFolder::saveFailureText(written, true)
                    .endsWith("The previous file is unchanged."));
}
