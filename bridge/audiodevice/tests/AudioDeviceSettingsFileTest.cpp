#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "foundation/DeviceData.h"
#include "testing/ForkedChild.h"

// Bringing a stored audio-device settings file up to date as a configuration save does:
// which stored meters stay, their order, names and colours, with everything else the file
// holds kept; and files that cannot be read are left alone.

using namespace testing_support;

namespace
{
using CT = juce::AudioChannelSet::ChannelType;
using Update = AudioDeviceSettingsFile::MeterUpdate;

PluginID pluginId(int n)
{
    return PluginID::fromString("A0" + juce::String(n).paddedLeft('0', 30).toStdString());
}

juce::String colourOf(const AudioDeviceMeterInfo& meter)
{
    return meter.meterColor.getChild(0)[Ids::color].toString();
}

// A stored set-up with meters for P2 (stereo), P3 (mono) and P1 (mono), each with a
// mapping and a colour of its own.
AudioDeviceInfo storedSetUp()
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::fromString("D0000000000000000000000000000001");
    info.displayName = "Desk";
    info.audioDeviceName = "Interface 1";
    info.sampleRate = 96000;
    info.bufferSize = 256;
    info.numberOfChannels = 4;
    const auto add = [&](int n, AudioChannelSetFormat format, AudioDeviceMeterInfo::ChannelMapping mapping)
    {
        AudioDeviceMeterInfo meter;
        meter.pluginID = pluginId(n);
        meter.name = "stored " + std::to_string(n);
        meter.setAudioChannelSetFormat(format);
        meter.channelMapping = mapping;
        meter.setColor(gradientOf(0xff000000u + static_cast<juce::uint32>(n), 0xff0000ffu));
        info.meters.push_back(meter);
    };
    add(2, kFormat_Stereo, {{0, CT::left}, {1, CT::right}});
    add(3, kFormat_Mono, {{2, CT::centre}});
    add(1, kFormat_Mono, {{3, CT::centre}});
    return info;
}

// The plan a save of a system with the plug-ins P1 and P2 makes: their meters in the
// system's order with the configuration's names and colours.
AudioDeviceSettingsFile::Plan planFor(std::vector<int>& calls)
{
    return [&calls](const std::vector<PluginID>& stored)
    {
        calls.push_back(static_cast<int>(stored.size()));
        std::vector<Update> updates;
        const std::vector<std::pair<int, const char*>> plugins{{1, "Kick In"}, {2, "Overheads"}};
        for (const auto& [n, name] : plugins)
            for (size_t m = 0; m < stored.size(); ++m)
                if (stored[m] == pluginId(n))
                    updates.push_back({static_cast<int>(m), name,
                                       gradientOf(0xffaa0000u + static_cast<juce::uint32>(n), 0xff00ff00u)});
        return updates;
    };
}

// The meters of P1 and P2, in that order, with the new names and colours and their stored
// formats and mappings; the file's other items as stored.
void expectSynced(const juce::File& file)
{
    AudioDeviceInfo read;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(file, read));
    const auto stored = storedSetUp();
    EXPECT_EQ(read.deviceID, stored.deviceID);
    EXPECT_EQ(read.displayName, "Desk");
    EXPECT_EQ(read.audioDeviceName, "Interface 1");
    EXPECT_EQ(read.sampleRate, 96000);
    EXPECT_EQ(read.bufferSize, 256);
    EXPECT_EQ(read.numberOfChannels, 4);
    ASSERT_EQ(read.meters.size(), 2u);
    EXPECT_EQ(read.meters[0].pluginID, pluginId(1));
    EXPECT_EQ(read.meters[0].name, "Kick In");
    EXPECT_EQ(colourOf(read.meters[0]), juce::String::toHexString(static_cast<int>(0xffaa0001u)));
    EXPECT_EQ(read.meters[0].audioChannelSetFormat, kFormat_Mono);
    EXPECT_EQ(read.meters[0].channelMapping, stored.meters[2].channelMapping);
    EXPECT_EQ(read.meters[1].pluginID, pluginId(2));
    EXPECT_EQ(read.meters[1].name, "Overheads");
    EXPECT_EQ(colourOf(read.meters[1]), juce::String::toHexString(static_cast<int>(0xffaa0002u)));
    EXPECT_EQ(read.meters[1].audioChannelSetFormat, kFormat_Stereo);
    EXPECT_EQ(read.meters[1].channelMapping, stored.meters[0].channelMapping);
}

struct StoredFile
{
    StoredFile() { EXPECT_TRUE(AudioDeviceInfoSerializer::serialize(storedSetUp(), file)); }

    TempDirectory dir;
    juce::File file = dir.file("Interface 1.xml");
};
} // namespace

TEST(AudioDeviceSettingsFile, KeepsThePlannedMetersInOrderWithTheirNewNamesAndColours)
{
    StoredFile stored;
    AudioDeviceInfoSerializer serializer;
    std::vector<int> calls;
    const auto result = serializer.update(stored.file, planFor(calls));
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(calls, std::vector<int>{3});
    expectSynced(stored.file);
    // Nothing is left beside it.
    EXPECT_EQ(stored.dir.get().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// An invalid colour keeps the stored one; a meter planned twice gets two colour trees.
TEST(AudioDeviceSettingsFile, AnInvalidColourKeepsTheStoredOneAndRepeatedMetersAreIndependent)
{
    StoredFile stored;
    AudioDeviceInfoSerializer serializer;
    const auto plan = [](const std::vector<PluginID>&)
    { return std::vector<Update>{{2, "first", {}}, {2, "second", gradientOf(0xff123456u, 0xff000000u)}}; };
    ASSERT_TRUE(serializer.update(stored.file, plan).wasOk());
    AudioDeviceInfo read;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(stored.file, read));
    ASSERT_EQ(read.meters.size(), 2u);
    EXPECT_EQ(read.meters[0].name, "first");
    EXPECT_EQ(colourOf(read.meters[0]), juce::String::toHexString(static_cast<int>(0xff000001u)));
    EXPECT_EQ(read.meters[1].name, "second");
    EXPECT_EQ(colourOf(read.meters[1]), juce::String::toHexString(static_cast<int>(0xff123456u)));
}

// A file that is missing or cannot be read, or a plan naming a meter the file lacks, gives
// a failure and leaves the file (or its absence) exactly as it was.
TEST(AudioDeviceSettingsFile, FilesThatCannotBeReadFailAndStayUntouched)
{
    struct Case
    {
        const char* what;
        const char* content; // null: no file; "<dir>": a folder stands there
        int storedIndex;
    };
    const Case cases[] = {
        {"missing file", nullptr, 0},
        {"folder at the path", "<dir>", 0},
        {"not XML", "this is not XML <", 0},
        {"empty file", "", 0},
        {"another root", "<configuration><DeviceID value=\"x\"/></configuration>", 0},
        {"root without children", "<AudioDeviceInfo/>", 0},
        {"unusable item", "<AudioDeviceInfo><SampleRate value=\"99999999999\"/></AudioDeviceInfo>", 0},
        {"meter the file lacks", "stored", 3},
        {"negative meter index", "stored", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        const auto file = dir.file("Interface.xml");
        const std::string content = c.content == nullptr ? "" : c.content;
        if (content == "<dir>")
        {
            ASSERT_TRUE(file.createDirectory().wasOk());
        }
        else if (content == "stored")
        {
            ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(storedSetUp(), file));
        }
        else if (c.content != nullptr)
        {
            ASSERT_TRUE(file.replaceWithText(content));
        }
        const auto bytesBefore = file.existsAsFile() ? file.loadFileAsString() : juce::String("<none>");
        const auto timeBefore = file.getLastModificationTime();

        int planCalls = 0;
        const int index = c.storedIndex;
        const auto plan = [&](const std::vector<PluginID>&)
        {
            ++planCalls;
            return std::vector<Update>{{index, "new", gradientOf(0xff010101u, 0xff020202u)}};
        };
        AudioDeviceInfoSerializer serializer;
        const auto result = serializer.update(file, plan);
        EXPECT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().contains(file.getFullPathName())) << result.getErrorMessage();
        if (content != "stored")
        {
            EXPECT_EQ(planCalls, 0);
        }
        EXPECT_EQ(file.existsAsFile() ? file.loadFileAsString() : juce::String("<none>"), bytesBefore);
        EXPECT_EQ(file.getLastModificationTime(), timeBefore);
        EXPECT_EQ(dir.get().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(),
                  c.content == nullptr ? 0 : 1);
    }
}

// A write that fails halfway (the file-size limit cuts the new file short) is reported and
// leaves the stored file as it was. Run in a child: the limit is process-wide.
TEST(AudioDeviceSettingsFile, AFailedWriteIsReportedAndKeepsTheStoredFile)
{
    StoredFile stored;
    const auto before = stored.file.loadFileAsString();
    const auto child = runInChild(
        [&]
        {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64, 64};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            std::vector<int> calls;
            AudioDeviceInfoSerializer serializer;
            const auto result = serializer.update(stored.file, planFor(calls));
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(result.getErrorMessage().startsWith("cannot write")) << result.getErrorMessage();
        });
    EXPECT_TRUE(child.passed) << child.outcome;
    EXPECT_EQ(stored.file.loadFileAsString(), before);
    EXPECT_EQ(stored.dir.get().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// The whole path: a configuration save with the real manager as its feed brings the file
// named by the setting up to date from the configuration's audio-device system.
TEST(AudioDeviceSettingsFile, AConfigurationSaveBringsTheLastSettingsFileUpToDate)
{
    StoredFile stored;
    BridgeSettingsFile settings;
    settings.settings.setValue("LastAudioDeviceSettings", stored.file.getFullPathName());
    juce::AudioDeviceManager deviceManager; // never opened: no set-up is applied
    AudioDeviceMeterMgr mgr{deviceManager, nullptr};
    {
        Configuration configuration{&mgr, ".qvrcfg", settings.settings};
        const auto device = DeviceID::fromString("D0000000000000000000000000000009");
        configuration.addDevice(device, "Desk");
        configuration.getDevice(device)->setKind(DeviceData::kDeviceType_AudioInterface);
        configuration.addPlugin(device, pluginId(1), "Kick In");
        configuration.getPlugin(pluginId(1))->setColor(gradientOf(0xffaa0001u, 0xff00ff00u));
        configuration.addPlugin(device, pluginId(2), "Overheads");
        configuration.getPlugin(pluginId(2))->setColor(gradientOf(0xffaa0002u, 0xff00ff00u));

        const auto document = stored.dir.file("Show.qvrcfg");
        configuration.setDocumentUrl(juce::URL(document));
        const auto result = configuration.saveDocument(juce::URL(document));
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE(document.existsAsFile());
    }
    expectSynced(stored.file);
}
