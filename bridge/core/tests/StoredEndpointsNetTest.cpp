// A bridge and the systems its daemon lists nowhere: a bridge started while the network was
// down, or whose machine's DNS-SD daemon restarted meanwhile, knows them only from where they
// answered before (kept with its settings). It tries them there, and takes a peer there for
// the system only once it has announced itself as that system. Its questions on the network
// for the systems it misses back off.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/SystemEndpointsFile.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "testing/FakePluginSystem.h"

using namespace mgr_test;
using testing_support::FakePluginSystem;

namespace
{
using Clock = std::chrono::steady_clock;

std::unique_ptr<FakePluginSystem> metering(const DeviceID& id, float dB)
{
    FakePluginSystem::Options options;
    options.id = id;
    options.name = "Studio A";
    options.answerLatencyChecks = true;
    auto system = std::make_unique<FakePluginSystem>(std::move(options));
    system->setInstances({FakePluginSystem::Instance{}, FakePluginSystem::Instance{}});
    system->setMeterLevel(dB);
    system->startMeterData(std::chrono::milliseconds(10));
    return system;
}

asio::ip::tcp::endpoint endpointOf(const FakePluginSystem& system)
{
    return {asio::ip::make_address_v4(system.address()), system.port()};
}

// One bridge: its settings, discovery table (what its daemon lists) and configuration.
struct Bridge
{
    // With the endpoints an earlier bridge stored, when given.
    explicit Bridge(const juce::XmlElement* storedEndpoints = nullptr)
        : seeded(seed(settingsFile, storedEndpoints))
    {
        mgr.start();
    }
    ~Bridge()
    {
        mgr.setConfiguration(nullptr);
        mgr.stop();
    }

    void hold(const DeviceID& id)
    {
        config.addDevice(id, "");
        mgr.setConfiguration(&config);
    }

    bool shows(const FakePluginSystem& system, float dB)
    {
        const auto instances = system.instances();
        for (const auto& instance : instances)
        {
            auto* plugin = config.getPlugin(instance.id);
            if (plugin == nullptr || std::abs(plugin->getLevelSource()->getLevel(0, 2) - dB) > 0.01f)
                return false;
        }
        return !instances.empty();
    }

    static bool seed(model_test::SettingsFile& settings, const juce::XmlElement* storedEndpoints)
    {
        if (storedEndpoints != nullptr)
            settings.settings.setValue(BridgeClientSettingKeys::sSystemEndpoints, storedEndpoints);
        return true;
    }

    model_test::SettingsFile settingsFile;
    bool seeded; // before the manager, which reads the settings when made
    std::shared_ptr<FakeBrowser::Table> table = std::make_shared<FakeBrowser::Table>();
    Configuration config{nullptr, ".qvrcfg", settingsFile.settings};
    BridgeClientMgr mgr{settingsFile.settings,
                        [table = table] { return std::make_unique<FakeBrowser>(table); }};
};
} // namespace

// A bridge meters a system where it is listed and keeps that endpoint with its settings; the
// next bridge with those settings, whose daemon lists the system nowhere, meters it there (it
// never tried: it waited for an advertisement no one asked for).
TEST(StoredEndpointsNetTest, aSystemListedNowhereIsMeteredWhereItAnsweredInAnEarlierRun)
{
    auto system = metering(DeviceID::createRandom(), -20.0f);
    std::unique_ptr<juce::XmlElement> stored;
    {
        Bridge earlier;
        {
            std::lock_guard<std::mutex> lock(earlier.table->mutex);
            earlier.table->devices[system->id()] =
                BonjourDeviceData{"Studio A", 4, true, {{system->address(), system->port()}}};
        }
        earlier.hold(system->id());
        ASSERT_TRUE(pumpUntil(
            earlier.mgr, [&] { return earlier.shows(*system, -20.0f); }, 10s));
        const auto endpoints = SystemEndpointsFile(earlier.settingsFile.settings).read();
        ASSERT_EQ(endpoints.count(system->id()), 1u) << "the endpoint it answered at was not kept";
        EXPECT_EQ(endpoints.at(system->id()), endpointOf(*system));
        stored = earlier.settingsFile.settings.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
    }
    ASSERT_NE(stored, nullptr);

    Bridge later(stored.get());
    later.hold(system->id());
    const auto start = Clock::now();
    system->setMeterLevel(-12.0f);
    EXPECT_TRUE(pumpUntil(
        later.mgr, [&] { return later.shows(*system, -12.0f); }, 10s))
        << "connections made " << system->acceptedCount();
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
}

// Another program answers at the stored endpoint (the system's process ended and another
// took its port): it announces another DeviceID, so the bridge closes the connection, shows
// none of its instances and keeps the stored endpoint; it tries again later, not at once.
TEST(StoredEndpointsNetTest, aPeerAtTheStoredEndpointNamingAnotherSystemIsClosed)
{
    const auto configured = DeviceID::createRandom();
    auto other = metering(DeviceID::createRandom(), -20.0f);
    std::unique_ptr<juce::XmlElement> stored;
    {
        model_test::SettingsFile earlier;
        SystemEndpointsFile(earlier.settings).store(configured, endpointOf(*other));
        stored = earlier.settings.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
    }
    Bridge bridge(stored.get());
    bridge.hold(configured);
    auto& mgr = bridge.mgr;
    auto& config = bridge.config;

    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return other->acceptedCount() >= 1; }, 5s))
        << "the stored endpoint was not tried";
    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return other->bridgeCount() == 0 && mgr.getConnectedDevices().empty(); }, 5s))
        << "the peer naming another system stayed connected";
    pumpUntil(
        mgr, [] { return false; }, 3s);
    const auto* device = config.getDevice(configured);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->getPluginObjects().empty()) << "the other system's instances are shown";
    EXPECT_EQ(config.getDevice(other->id()), nullptr);
    for (const auto& instance : other->instances())
        EXPECT_EQ(config.getPlugin(instance.id), nullptr);
    // Tried again after a wait that grows, not once a second.
    EXPECT_LE(other->acceptedCount(), 3u);
    const auto endpoints = SystemEndpointsFile(bridge.settingsFile.settings).read();
    ASSERT_EQ(endpoints.count(configured), 1u);
    EXPECT_EQ(endpoints.at(configured), endpointOf(*other));
    EXPECT_EQ(endpoints.count(other->id()), 0u);
}

// A system listed at no address (its records ran out): the bridge asks the network for it at
// once, a second later, then two seconds after that (it asked at every try, once a second);
// a daemon connection made again (a restarted daemon) asks at once again.
TEST(StoredEndpointsNetTest, theQuestionsForAMissedSystemBackOffAndStartAgainWithTheDaemon)
{
    Bridge bridge;
    const auto id = DeviceID::createRandom();
    {
        std::lock_guard<std::mutex> lock(bridge.table->mutex);
        bridge.table->devices[id] = BonjourDeviceData{"Studio A", 4, true, {}};
    }
    bridge.hold(id);
    const auto start = Clock::now();
    std::vector<long> askedAt;
    const auto watch = [&](std::chrono::milliseconds time)
    {
        int seen = bridge.table->askedAgain.load();
        pumpUntil(
            bridge.mgr,
            [&]
            {
                for (; seen < bridge.table->askedAgain.load(); ++seen)
                    askedAt.push_back(static_cast<long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
                return false;
            },
            time);
    };
    watch(6500ms);
    // At once (within the first pass), after at least 1 s, then at least 2 s later.
    ASSERT_EQ(askedAt.size(), 3u) << "questions in 6.5 s";
    EXPECT_LE(askedAt[0], 1100);
    EXPECT_GE(askedAt[1] - askedAt[0], 950);
    EXPECT_GE(askedAt[2] - askedAt[1], 1950);
    askedAt.clear();
    ++bridge.table->daemonGeneration;
    const auto restarted = Clock::now();
    watch(1500ms);
    ASSERT_FALSE(askedAt.empty()) << "nothing asked on the new daemon connection";
    EXPECT_LE(askedAt[0] -
                  static_cast<long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(restarted - start).count()),
              1100);
}
