// The main road end to end: the built VST3 bundle, hosted here as a DAW would, is found by
// the real avahi-daemon of the test network, connected by the bridge's client manager, and
// the known signal fed to it reads on the bridge's received-level sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/tests/HostedVst3.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRBonjourBrowser.h"
#include "testing/HostilePluginSystem.h"
#include "metering/MeterTypes.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

using hosted_test::HostedInstance;

// The hosted plug-in system as the bridge's browser lists it: the one whose port this process
// listens on. A system of an earlier test's process may stay listed for a few seconds after
// that process ended and must not be taken for it.
bool hostedSystem(BridgeClientMgr& mgr, DeviceID& system)
{
    const auto ports = testing_support::listeningPortsOfThisProcess();
    for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
        for (const auto& [address, port] : data.endpoints)
            if (ports.count(port) != 0)
            {
                system = id;
                return true;
            }
    return false;
}

// What the browser lists and which ports this process listens on, for a failure message.
std::string listing(BridgeClientMgr& mgr)
{
    std::string text = "listening on";
    for (auto port : testing_support::listeningPortsOfThisProcess())
        text += " " + std::to_string(port);
    text += "; listed:";
    for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
        for (const auto& [address, port] : data.endpoints)
            text += " " + data.name + " " + address + ":" + std::to_string(port);
    return text;
}

TEST(BridgeClientMgrSystemTest, aHostedPluginSystemIsMeteredOnTheBridge)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    HostedInstance hosted;
    juce::String error;
    ASSERT_TRUE(hosted.load(error)) << error;

    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    ASSERT_NE(mgr.getBrowser(), nullptr);

    // The one system of this network, as the bridge's own browser finds it.
    DeviceID system;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return hostedSystem(mgr, system); }, 10s)) << listing(mgr);
    config.addDevice(system, "");
    mgr.setConfiguration(&config);
    EXPECT_FALSE(mgr.acceptsMeterData());

    // No plug-in data before the list: the first instance appears with the list, and its
    // source then reads the sine's peak.
    Plugin* plugin = nullptr;
    auto peakNear = [&](float expected)
    {
        plugin = config.getDevice(system)->getPluginObjects().empty()
                     ? nullptr
                     : config.getDevice(system)->getPluginObjects().front().get();
        if (plugin == nullptr)
            return false;
        auto* source = plugin->getLevelSource();
        return source->getNumChannels() == 2 &&
               std::abs(source->getLevel(0, MeterTypes::kSamplePeak) - expected) < 0.05f &&
               std::abs(source->getLevel(1, MeterTypes::kSamplePeak) - expected) < 0.05f;
    };
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            hosted.feed(minus6);
            return peakNear(-6.0f);
        },
        15s))
        << (plugin != nullptr ? plugin->getLevelSource()->getLevel(0, MeterTypes::kSamplePeak) : 0.0f);
    EXPECT_TRUE(mgr.acceptsMeterData());
    EXPECT_EQ(config.getDevice(system)->getKind() != 0, true) << "the system announced itself";

    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            hosted.feed(0.0f);
            return peakNear(-100.0f);
        },
        15s));

    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace

namespace
{
// The plug-in system restarts: its one instance goes (the server stops and its advertisement
// is withdrawn), and a new instance starts it again under a new advertisement. Meanwhile the
// system, no longer advertised, is stripped of its plug-ins and kept; once advertised again
// it is reconnected by the manager's once-a-second pass and meters the new instance.
TEST(BridgeClientMgrSystemTest, aRestartedPluginSystemIsStrippedWhileGoneAndReconnectedWhenBack)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    auto hosted = std::make_unique<HostedInstance>();
    juce::String error;
    ASSERT_TRUE(hosted->load(error)) << error;

    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    ASSERT_NE(mgr.getBrowser(), nullptr);
    auto advertised = [&](const DeviceID& id)
    {
        const auto table = mgr.getBrowser()->getAvailableDevices();
        const auto entry = table.find(id);
        return entry != table.end() && entry->second.available && !entry->second.endpoints.empty();
    };
    DeviceID system;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return hostedSystem(mgr, system); }, 10s));
    config.addDevice(system, "");
    mgr.setConfiguration(&config);

    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    auto meteredAtMinus6 = [&](HostedInstance& instance)
    {
        instance.feed(minus6);
        const auto& plugins = config.getDevice(system)->getPluginObjects();
        if (plugins.size() != 1 || plugins.front()->getLevelSource()->getNumChannels() != 2)
            return false;
        return std::abs(plugins.front()->getLevelSource()->getLevel(0, MeterTypes::kSamplePeak) + 6.0f) <
               0.05f;
    };
    ASSERT_TRUE(testing_support::pumpUntil([&] { return meteredAtMinus6(*hosted); }, 15s));
    const PluginID firstInstance = config.getDevice(system)->getPlugins().front();

    // Gone: no advertisement, so the system keeps its place but loses its plug-ins.
    hosted.reset();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return !advertised(system) && config.getDevice(system)->getPluginObjects().empty(); }, 30s))
        << "advertised " << advertised(system) << ", plug-ins "
        << config.getDevice(system)->getPluginObjects().size();
    ASSERT_NE(config.getDevice(system), nullptr) << "the system is kept";
    EXPECT_EQ(config.getPlugin(firstInstance), nullptr);

    // Back under a new advertisement: reconnected by the next once-a-second pass.
    hosted = std::make_unique<HostedInstance>();
    ASSERT_TRUE(hosted->load(error)) << error;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return advertised(system); }, 30s));
    const auto advertisedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            hosted->feed(minus6);
            return !config.getDevice(system)->getPluginObjects().empty();
        },
        15s));
    const auto reconnectedAfter = std::chrono::steady_clock::now() - advertisedAt;
    // About a second by design (the pass runs once a second); the bound leaves room for a
    // busy machine.
    EXPECT_LT(reconnectedAfter, 5s);
    std::cout << "reconnected "
              << std::chrono::duration_cast<std::chrono::milliseconds>(reconnectedAfter).count()
              << " ms after the new advertisement was seen\n";
    EXPECT_TRUE(testing_support::pumpUntil([&] { return meteredAtMinus6(*hosted); }, 15s));
    EXPECT_NE(config.getDevice(system)->getPlugins().front(), firstInstance) << "a new instance";

    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace

namespace
{
// A bridge restarted while its previous process still holds its connection to the plug-in
// system (stopped, or on a host that fell off the network: the connection stays up and says
// nothing). The new process's announcement is refused; the bridge gives the connection up
// after its handshake time and tries again with growing waits, while the plug-in system
// probes the old connection and closes it when no answer comes. The bridge then gets in and
// meters the system.
TEST(BridgeClientMgrSystemTest, aRestartedBridgeTakesItsDeviceIDBackFromItsStaleConnection)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    model_test::SettingsFile settingsFile;
    const DeviceID bridgeId = DeviceID::createRandom();
    settingsFile.settings.setValue(BridgeClientSettingKeys::sDeviceID, juce::String(bridgeId.toString()));
    HostedInstance hosted;
    juce::String error;
    ASSERT_TRUE(hosted.load(error)) << error;

    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    BridgeClientMgr::ConnectionTimes times;
    times.handshake = 1s;
    times.retryBase = 200ms;
    times.retryCap = 1s;
    mgr.setConnectionTimes(times);
    mgr.start();
    ASSERT_EQ(mgr.getDeviceID(), bridgeId);

    DeviceID system;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return hostedSystem(mgr, system); }, 10s)) << listing(mgr);
    uint16_t port = 0;
    const auto table = mgr.getBrowser()->getAvailableDevices();
    for (const auto& [address, endpointPort] : table.at(system).endpoints)
        if (address == "127.0.0.1")
            port = endpointPort;
    ASSERT_NE(port, 0);
    testing_support::BridgeSquatter previousProcess(bridgeId, false);
    ASSERT_TRUE(previousProcess.squat(port));
    testing_support::pumpUntil([] { return false; }, 500ms); // its announcement is handled first

    config.addDevice(system, "");
    mgr.setConfiguration(&config);
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            hosted.feed(minus6);
            const auto& plugins = config.getDevice(system)->getPluginObjects();
            return !plugins.empty() && plugins.front()->getLevelSource()->getNumChannels() == 2 &&
                   std::abs(plugins.front()->getLevelSource()->getLevel(0, MeterTypes::kSamplePeak) + 6.0f) <
                       0.05f;
        },
        30s));
    EXPECT_TRUE(previousProcess.closedBySystem());

    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace

namespace
{
// Two studio machines (scripts/two-machines-run.sh runs this binary once in each): the
// plug-in system is hosted in studio A, the bridge in studio B discovers it through its own
// avahi-daemon, connects across the link and meters it.
std::string studioRole()
{
    const char* role = std::getenv("TESSEL_STUDIO_ROLE");
    return role != nullptr ? role : "";
}

juce::File studioDoneFile()
{
    const char* path = std::getenv("TESSEL_STUDIO_DONE");
    return path != nullptr ? juce::File(path) : juce::File();
}

TEST(TwoStudioMachinesSystemTest, pluginSystemRole)
{
    if (studioRole() != "plugin-system")
        GTEST_SKIP() << "runs in studio A of scripts/two-machines-run.sh";
    HostedInstance hosted;
    juce::String error;
    ASSERT_TRUE(hosted.load(error)) << error;
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            hosted.feed(minus6);
            return studioDoneFile().existsAsFile();
        },
        60s))
        << "the bridge side never finished";
}

TEST(TwoStudioMachinesSystemTest, bridgeRole)
{
    if (studioRole() != "bridge")
        GTEST_SKIP() << "runs in studio B of scripts/two-machines-run.sh";
    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    ASSERT_NE(mgr.getBrowser(), nullptr);

    DeviceID system;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
                for (const auto& endpoint : data.endpoints)
                    if (endpoint.first == "10.78.0.1")
                        system = id;
            return !system.isNull();
        },
        30s))
        << "the plug-in system of studio A was not discovered at its address";
    config.addDevice(system, "");
    mgr.setConfiguration(&config);

    float read = 0.0f;
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto& plugins = config.getDevice(system)->getPluginObjects();
            if (plugins.empty() || plugins.front()->getLevelSource()->getNumChannels() != 2)
                return false;
            read = plugins.front()->getLevelSource()->getLevel(0, MeterTypes::kSamplePeak);
            return std::abs(read + 6.0f) < 0.05f;
        },
        30s))
        << read;
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace
