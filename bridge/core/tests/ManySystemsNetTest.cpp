// The client manager meeting many large plug-in systems at once: ten fake systems of 256
// stereo instances (the largest list a system sends, with one colour per instance, metering
// every 10 ms) are in the configuration when it is handed over, as at the bridge's start.
// Their handshakes reach the bridge together, far more commands than the command queue holds,
// while the message thread applies one list after the other.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "testing/FakePluginSystem.h"

using namespace mgr_test;
using testing_support::FakePluginSystem;

namespace
{
constexpr int kSystems = 10;
constexpr int kInstances = 256;
constexpr uint32_t kColour = 0xFF22AA44u;

std::unique_ptr<FakePluginSystem> bigSystem(int number)
{
    FakePluginSystem::Options options;
    options.name = "Studio " + std::to_string(number);
    auto system = std::make_unique<FakePluginSystem>(options);
    std::vector<FakePluginSystem::Instance> instances(kInstances);
    for (int i = 0; i < kInstances; ++i)
    {
        instances[static_cast<size_t>(i)].name = "Track " + std::to_string(i + 1);
        instances[static_cast<size_t>(i)].colours = {{0.0f, kColour}};
    }
    system->setInstances(std::move(instances));
    system->setMeterLevel(-12.0f);
    system->startMeterData(std::chrono::milliseconds(10));
    return system;
}

// The plug-in shows the colour its system sent (its gradient's one stop).
bool hasSentColour(const Plugin& plugin)
{
    const auto colour = plugin.getTree().getChildWithName(Ids::meterColor);
    return colour.getNumChildren() == 1 &&
           colour.getChild(0)
               .getProperty(Ids::color)
               .toString()
               .equalsIgnoreCase(juce::String::toHexString(static_cast<int>(kColour)));
}

// Every system is connected once and completes its handshake once: none of their commands is
// lost on the way to the message thread, so no handshake runs out of time and is made again,
// and every instance arrives with its colour and is metered. Well inside the handshake limit.
TEST(ManySystemsNetTest, tenSystemsArrivingTogetherEachCompleteOneHandshakeWithNothingLost)
{
    QVRColours::initMeterColors();
    model_test::SettingsFile settingsFile;
    auto table = std::make_shared<FakeBrowser::Table>();
    Configuration config{nullptr, ".qvrcfg", settingsFile.settings};
    BridgeClientMgr mgr{settingsFile.settings, [table] { return std::make_unique<FakeBrowser>(table); }};

    std::vector<std::unique_ptr<FakePluginSystem>> systems;
    for (int n = 1; n <= kSystems; ++n)
    {
        systems.push_back(bigSystem(n));
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[systems.back()->id()] = BonjourDeviceData{
            "Studio " + std::to_string(n), 4, true, {{"127.0.0.1", systems.back()->port()}}};
    }
    for (const auto& system : systems)
        config.addDevice(system->id(), "");
    mgr.start();

    const auto start = std::chrono::steady_clock::now();
    mgr.setConfiguration(&config);
    auto everyInstance = [&](const std::function<bool(const Plugin&)>& holds)
    {
        for (const auto& system : systems)
        {
            auto* device = config.getDevice(system->id());
            if (device == nullptr || device->getPluginObjects().size() != static_cast<size_t>(kInstances))
                return false;
            for (const auto& plugin : device->getPluginObjects())
                if (!holds(*plugin))
                    return false;
        }
        return true;
    };
    const bool arrived = pumpUntil(
        mgr, [&] { return everyInstance([](const Plugin&) { return true; }); }, 8s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(arrived) << "not every instance of the ten systems arrived within 8 s";
    EXPECT_TRUE(pumpUntil(
        mgr,
        [&]
        {
            return everyInstance(
                [](const Plugin& plugin)
                { return hasSentColour(plugin) && plugin.getLevelSource()->getLevel(0, 2) > -13.0f; });
        },
        2s))
        << "an instance without the colour its system sent, or not metered";
    for (const auto& system : systems)
        EXPECT_EQ(system->acceptedCount(), 1u) << "a connection was given up and made again";
    RecordProperty("arrival_seconds", std::to_string(took));

    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace
