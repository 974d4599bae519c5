// End to end through a real plug-in load: the built VST3 bundle, hosted here as a DAW
// would, is found by DNS-SD, connected by a bridge and fed a known signal; the bridge
// decodes the expected levels from the UpdateMeterData it receives.
#include <gtest/gtest.h>

#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/QVRBonjourBrowser.h"
#include "metering/MeterTypes.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
#include "plugin/tests/ServerTestBridge.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using server_test::TestBridge;

// The bundle the plug-in target builds beside this test binary.
juce::File builtBundle()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("TesselMeter_artefacts/Release/VST3/SprigMeter.vst3");
}

TEST(Vst3EndToEndNetTest, HostedPluginStreamsTheLevelsOfItsInput)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    const auto bundle = builtBundle();
    if (!bundle.isDirectory())
        GTEST_SKIP() << "no VST3 bundle built here (TESSEL_BUILD_DELIVERABLES=OFF?)";

    // The hosted plug-in reads the same settings file as this process's own server: a
    // fresh identity there (before the scan, which already creates the plug-in's server)
    // tells its advertisement apart from any earlier one of this run.
    const auto hostedID = DeviceID::createRandom();
    MeterDataServer::getInstance()->deviceSettings_->storeValue(DeviceSettings::sDeviceIDKey,
                                                                juce::String(hostedID.toString()));

    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : manager.getFormats())
        if (candidate->getName() == "VST3")
            format = candidate;
    ASSERT_NE(format, nullptr);
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile(descriptions, bundle.getFullPathName());
    ASSERT_EQ(descriptions.size(), 1);

    // Browsing first: the plug-in system appears when the instance comes up.
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));

    juce::String error;
    auto instance = manager.createPluginInstance(*descriptions[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;
    instance->enableAllBuses();
    instance->setRateAndBufferSizeDetails(48000.0, 512);
    instance->prepareToPlay(48000.0, 512);

    uint16_t port = 0;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto devices = browser.getAvailableDevices();
            const auto found = devices.find(hostedID);
            if (found != devices.end())
                for (const auto& [address, endpointPort] : found->second.endpoints)
                    if (address.find(':') == std::string::npos)
                        port = endpointPort;
            return port != 0;
        },
        10s))
        << "the hosted plug-in was not found by DNS-SD; seen: "
        << [&]
    {
        std::string seen;
        for (const auto& [id, device] : browser.getAvailableDevices())
            seen += id.toString() + " " + device.name + "; ";
        return seen;
    }();

    TestBridge bridge;
    ASSERT_TRUE(bridge.connect(port));
    bridge.announce(MeterTypes::kSamplePeak);
    const auto lists = bridge.waitFor<UpdatePlugins>(1);
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back()->numPlugins_, 1u);
    const auto pluginID = lists.back()->plugins_[0].pluginID_;
    bridge.setMeterData(true);

    const float amplitude = std::pow(10.0f, -6.0f / 20.0f);
    juce::MidiBuffer midi;
    int64_t position = 0;
    std::vector<UpdateMeterData*> messages;
    testing_support::pumpUntil(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            for (int i = 0; i < 512; ++i, ++position)
            {
                const float value =
                    amplitude * static_cast<float>(
                                    std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(position) / 48000.0));
                buffer.setSample(0, i, value);
                buffer.setSample(1, i, value);
            }
            instance->processBlock(buffer, midi);
            bridge.collect();
            messages = bridge.all<UpdateMeterData>();
            return messages.size() >= 10;
        },
        10s);
    ASSERT_GE(messages.size(), 10u) << bridge.describe();
    const auto& last = *messages.back();
    ASSERT_EQ(last.numPlugins_, 1u);
    EXPECT_EQ(last.pluginIDs_[0], pluginID);
    EXPECT_EQ(last.numChannels_[0], 2u);
    ASSERT_NE(last.meterTypes_ & MeterTypes::kSamplePeak, 0u);
    for (unsigned channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(last.valueTables_[1][0][channel], -6.0f, 0.05f) << channel;

    bridge.close();
    instance->releaseResources();
    instance.reset();
}
} // namespace
