// Loads the built VST3 bundle into a JUCE plug-in host, as a DAW would. It lives with the
// GUI tests because those run in the plain build, the one that builds the plug-in.
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommands.h"
#include "metering/MeterTypes.h"
#include "plugin/MeterDataServer.h"
#include "plugin/tests/HostedVst3.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

#ifdef TESSEL_VST3_BINARY_DIR
// The host's state is an XML envelope; the plug-in's own chunk is its "IComponent" part.
juce::MemoryBlock componentChunk(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioPluginInstance::getXmlFromBinary(hostState.getData(),
                                                               static_cast<int>(hostState.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

juce::MemoryBlock withComponentChunk(const juce::MemoryBlock& hostState, const juce::MemoryBlock& chunk)
{
    juce::MemoryBlock result;
    auto xml = juce::AudioPluginInstance::getXmlFromBinary(hostState.getData(),
                                                           static_cast<int>(hostState.getSize()));
    if (xml == nullptr)
        return result;
    if (auto* component = xml->getChildByName("IComponent"))
    {
        component->deleteAllTextElements();
        component->addTextElement(chunk.toBase64Encoding());
    }
    juce::AudioPluginInstance::copyXmlToBinary(*xml, result);
    return result;
}

std::unique_ptr<juce::XmlElement> settingsOf(const juce::MemoryBlock& chunk)
{
    auto xml =
        juce::AudioPluginInstance::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    if (xml == nullptr || xml->getFirstChildElement() == nullptr)
        return nullptr;
    return std::make_unique<juce::XmlElement>(*xml->getFirstChildElement());
}

class Vst3HostGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager.addDefaultFormats();
        for (auto* candidate : manager.getFormats())
            if (candidate->getName() == "VST3")
                format = candidate;
        ASSERT_NE(format, nullptr);

        const juce::File binaryDir(TESSEL_VST3_BINARY_DIR);
        bundle = binaryDir.getParentDirectory().getParentDirectory();
        ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
        format->findAllTypesForFile(descriptions, bundle.getFullPathName());
        ASSERT_EQ(descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = manager.createPluginInstance(*descriptions[0], 48000.0, 512, error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setRateAndBufferSizeDetails(48000.0, 512);
            instance->prepareToPlay(48000.0, 512);
        }
        return instance;
    }

    juce::AudioPluginFormatManager manager;
    juce::AudioPluginFormat* format = nullptr;
    juce::File bundle;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

TEST_F(Vst3HostGuiTest, HostSeesTheEditionsIdentity)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ(description.name, "Sprig Meter");
    EXPECT_EQ(description.manufacturerName, "Corvane Audio");
    EXPECT_EQ(description.version, "3.0.5");
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
    EXPECT_FALSE(description.isInstrument);
}

// What a host lists: each integer parameter as steps of one over a range the format can
// count, its default read back as the plug-in's own text. (JUCE's host lists no programs
// for a plug-in of one program; the VST3 validator reads its name.)
TEST_F(Vst3HostGuiTest, HostSeesCountableIntegerParameters)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const juce::AudioProcessorParameter* ballistics = nullptr;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName(64) == "Ballistics Type")
            ballistics = parameter;
    ASSERT_NE(ballistics, nullptr);
    EXPECT_TRUE(ballistics->isDiscrete());
    EXPECT_EQ(ballistics->getNumSteps(), 0x8000) << "every meter-type mask from 0 to 0x7FFF";
    EXPECT_EQ(ballistics->getText(ballistics->getDefaultValue(), 64), "1");
    EXPECT_EQ(ballistics->getText(1.0f, 64), "32767");
}

// A -6 dBFS sine on the left and silence on the right come back bit-identical, block
// after block, at 48 kHz and 512 samples.
TEST_F(Vst3HostGuiTest, AudioPassesThroughBitIdentical)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getTotalNumInputChannels(), 2);
    ASSERT_EQ(instance->getTotalNumOutputChannels(), 2);

    juce::MidiBuffer midi;
    const float amplitude = std::pow(10.0f, -6.0f / 20.0f);
    int64_t position = 0;
    for (int block = 0; block < 16; ++block)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        for (int i = 0; i < 512; ++i, ++position)
        {
            buffer.setSample(
                0, i, amplitude * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * position / 48000.0)));
            buffer.setSample(1, i, 0.0f);
        }
        juce::AudioBuffer<float> original;
        original.makeCopyOf(buffer);

        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(
                std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch), sizeof(float) * 512), 0)
                << "block " << block << " channel " << ch;
    }
    instance->releaseResources();
}

// The host saves the state of one instance and restores it into another: the plug-in's
// chunk comes back with the instance's settings.
TEST_F(Vst3HostGuiTest, StateSavesAndRestoresThroughTheHost)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    juce::MemoryBlock hostState;
    first->getStateInformation(hostState);
    const auto chunk = componentChunk(hostState);
    auto settings = settingsOf(chunk);
    ASSERT_NE(settings, nullptr) << "no plug-in chunk in the host state";
    EXPECT_EQ(settings->getTagName(), "settings");
    EXPECT_NE(settings->getChildByName("meterColor"), nullptr);
    EXPECT_NE(settings->getChildByName("meterScaling"), nullptr);

    // A session in which the user named the track.
    settings->setAttribute("customTrackName", "Overheads");
    juce::XmlElement root("TesselMeterSettings");
    root.addChildElement(new juce::XmlElement(*settings));
    juce::MemoryBlock edited;
    juce::AudioPluginInstance::copyXmlToBinary(root, edited);

    auto second = load();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(withComponentChunk(hostState, edited).getData(),
                                static_cast<int>(withComponentChunk(hostState, edited).getSize()));
    juce::MemoryBlock restoredState;
    second->getStateInformation(restoredState);
    auto restored = settingsOf(componentChunk(restoredState));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getStringAttribute("customTrackName"), "Overheads");
    EXPECT_TRUE(restored->isEquivalentTo(settings.get(), false));

    // A broken chunk changes nothing.
    juce::MemoryBlock garbage("not a state", 11);
    second->setStateInformation(withComponentChunk(hostState, garbage).getData(),
                                static_cast<int>(withComponentChunk(hostState, garbage).getSize()));
    juce::MemoryBlock afterGarbage;
    second->getStateInformation(afterGarbage);
    auto unchanged = settingsOf(componentChunk(afterGarbage));
    ASSERT_NE(unchanged, nullptr);
    EXPECT_EQ(unchanged->getStringAttribute("customTrackName"), "Overheads");
}

// The peak resident memory of this process since the last reset, in kB (VmHWM).
long peakResidentKb()
{
    const auto status = juce::File("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines(status))
        if (line.startsWith("VmHWM:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
    return -1;
}

// Starts a new peak at the present resident size (Linux 4.0 and later).
void resetPeakResident()
{
    juce::File("/proc/self/clear_refs").replaceWithText("5");
}

// A session restores a state chunk, then the host prepares and plays the instance as a DAW
// does (again and again, for the restored settings reach the instance on its own message
// thread); the peak resident memory of the host over that time, in kB.
long peakWhileRestoringAndPlaying(juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    resetPeakResident();
    if (hostState.getSize() > 0)
        instance.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 512);
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end)
    {
        instance.releaseResources();
        instance.prepareToPlay(48000.0, 512);
        buffer.clear();
        instance.processBlock(buffer, midi);
        testing_support::pumpUntil([] { return false; }, 50ms);
    }
    return peakResidentKb();
}

// A restored session cannot take the host's memory through the metering delay's offset:
// the delay line was sized by it (channels x offset x 4 bytes: 800 MB for the chunk of
// 100,000,000 samples, 8 GB or an exception for 1,000,000,000). The chunk is
// the plug-in's own, as a damaged or hostile session hands it to the plug-in, not a copy
// the plug-in wrote.
TEST_F(Vst3HostGuiTest, ARestoredSampleOffsetCannotTakeTheHostsMemory)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    juce::MemoryBlock hostState;
    instance->getStateInformation(hostState);
    const long plainKb = peakWhileRestoringAndPlaying(*instance, {});
    ASSERT_GT(plainKb, 0) << "no VmHWM in /proc/self/status";

    // (1,000,000,000 and the other bounds: PluginStateTest, without 8 GB at stake here.)
    const juce::String offset = "100000000";
    const juce::String text =
        "<TesselMeterSettings><settings sampleOffset=\"" + offset + "\"/></TesselMeterSettings>";
    juce::MemoryBlock chunk;
    {
        juce::MemoryOutputStream out(chunk, false);
        out.writeInt(0x21324356); // "VC2!"
        out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
        out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte(0);
    }
    const long restoredKb = peakWhileRestoringAndPlaying(*instance, withComponentChunk(hostState, chunk));
    std::cout << "peak resident memory: plain instance " << plainKb / 1024 << " MB, after the "
              << chunk.getSize() << "-byte chunk with sampleOffset=" << offset << " " << restoredKb / 1024
              << " MB" << std::endl;
    EXPECT_LT(restoredKb - plainKb, 8 * 1024) << "kB more than a plain instance";

    // Refused for the metering, kept in the settings: the host saves the session as it came.
    juce::MemoryBlock restoredState;
    instance->getStateInformation(restoredState);
    auto restored = settingsOf(componentChunk(restoredState));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getStringAttribute("sampleOffset"), offset);
}

// Hosts that name no track (LV2 hosts, the standalone) leave every instance to a name of its
// own that tells it apart on the bridges, until the host names its track; a track colour the
// host gives colours the meter as the session's colours do.
TEST(Vst3NamingGuiTest, InstancesOnUnnamedTracksHaveNamesOfTheirOwnUntilTheHostNamesThem)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    host_test::HostedSystem hosted;
    ASSERT_TRUE(hosted.prepare(*MeterDataServer::getInstance()->deviceSettings_));

    juce::String error;
    auto first = hosted.host.load(error);
    ASSERT_NE(first, nullptr) << error;
    auto second = hosted.host.load(error);
    ASSERT_NE(second, nullptr) << error;

    std::string seen;
    const auto port = host_test::advertisedPort(hosted.browser, hosted.id, 10s, seen);
    ASSERT_NE(port, 0) << "the hosted plug-in was not found by DNS-SD; seen: " << seen;
    server_test::TestBridge bridge;
    ASSERT_TRUE(bridge.connect(port));
    bridge.announce(MeterTypes::kSamplePeak);

    // The names of the instances in the last instance list, when it holds both.
    const auto namesNow = [&]
    {
        std::vector<std::string> names;
        const auto lists = bridge.all<UpdatePlugins>();
        if (!lists.empty() && lists.back()->numPlugins_ == 2)
            for (unsigned i = 0; i < 2; ++i)
                names.push_back(lists.back()->plugins_[i].name_.str());
        return names;
    };
    std::vector<std::string> names;
    testing_support::pumpUntil(
        [&]
        {
            bridge.collect();
            names = namesNow();
            return names.size() == 2;
        },
        5s);
    ASSERT_EQ(names.size(), 2u) << bridge.describe();
    EXPECT_EQ(names[0], "Sprig Meter 1");
    EXPECT_EQ(names[1], "Sprig Meter 2");
    const auto firstID = bridge.all<UpdatePlugins>().back()->plugins_[0].pluginID_;

    // The host names and colours the first instance's track.
    const juce::Colour kickColour(0xff3a7bd5u);
    host_test::Vst3Host::tellTrackName(*first, "Kick", kickColour);
    testing_support::pumpUntil(
        [&]
        {
            bridge.collect();
            names = namesNow();
            return names.size() == 2 && names[0] == "Kick";
        },
        5s);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Kick");
    EXPECT_EQ(names[1], "Sprig Meter 2");

    const UpdatePluginColor* colour = nullptr;
    testing_support::pumpUntil(
        [&]
        {
            bridge.collect();
            for (auto* message : bridge.all<UpdatePluginColor>())
                if (message->pluginID_ == firstID && message->numColors_ == 2 &&
                    message->colors_[0].color_ == kickColour.getARGB())
                    colour = message;
            return colour != nullptr;
        },
        5s);
    ASSERT_NE(colour, nullptr) << "no UpdatePluginColor with the track's colour; " << bridge.describe();
    EXPECT_EQ(colour->colors_[1].color_, kickColour.getARGB());

    bridge.close();
    second.reset();
    first.reset();
    EXPECT_TRUE(host_test::waitUntilWithdrawn(hosted.id, 10s));
}
#else
TEST(Vst3HostGuiTest, SkippedWithoutThePlugin)
{
    GTEST_SKIP() << "configured with TESSEL_BUILD_DELIVERABLES=OFF: no VST3 bundle to load";
}
#endif
} // namespace
