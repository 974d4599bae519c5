// The client manager's threads together, for ThreadSanitizer: its network thread receives
// from several plug-in systems (each sending from a thread of its own) and wakes the message
// thread, which drains and applies through JUCE's message loop, while systems drop their
// connections and are reconnected and one system leaves and rejoins the configuration.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "testing/TestSupport.h"

using namespace mgr_test;
using model_test::ModelRig;

namespace
{
constexpr int kSystems = 3;
constexpr float kFinalLevel = -20.0f;

// One system's thread: connects whenever the bridge comes, completes the handshake, sends
// meter data and, until the final phase, drops the connection itself after a burst.
struct SystemRunner
{
    SystemRunner(int n)
        : system(ModelRig::deviceId(n), "Studio " + std::to_string(n)), plugins{
                                                                            ModelRig::pluginId(n * 10),
                                                                            ModelRig::pluginId(n * 10 + 1)}
    {
    }

    void run()
    {
        std::vector<std::pair<PluginID, std::string>> entries{{plugins[0], "Kick"}, {plugins[1], "Snare"}};
        int burst = 0;
        while (!stop)
        {
            if (!system.accept())
                continue; // the bridge has not come (back) yet
            ++connections;
            bool open = system.send(*deviceInfo(system.id(), system.name())) &&
                        system.send(*pluginList(system.id(), entries));
            for (int frame = 0; open && !stop && (finalPhase || frame < 40); ++frame)
            {
                const float level = finalPhase ? kFinalLevel : -30.0f - static_cast<float>(burst % 10);
                open = system.send(*meterFrame(system.id(), plugins, level));
                std::this_thread::sleep_for(2ms);
            }
            ++burst;
            system.close();
        }
    }

    FakeSystem system;
    std::vector<PluginID> plugins;
    std::atomic<int> connections{0};
    std::atomic<bool> finalPhase{false};
    std::atomic<bool> stop{false};
};

TEST(BridgeClientMgrThreadTest, systemsComeAndGoWhileMeterDataIsAppliedOnTheMessageThread)
{
    model_test::SettingsFile settingsFile;
    auto table = std::make_shared<FakeBrowser::Table>();
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings, [table] { return std::make_unique<FakeBrowser>(table); });

    std::vector<std::unique_ptr<SystemRunner>> runners;
    for (int n = 1; n <= kSystems; ++n)
    {
        runners.push_back(std::make_unique<SystemRunner>(n));
        runners.back()->system.advertiseIn(*table);
        config.addDevice(runners.back()->system.id(), "");
    }
    mgr.start();
    mgr.setConfiguration(&config);
    std::vector<std::thread> threads;
    for (auto& runner : runners)
        threads.emplace_back([&runner] { runner->run(); });

    // Every system is connected three times over (each reconnection waits for the manager's
    // once-a-second pass) while the first one leaves and rejoins the configuration and the
    // message thread keeps reading the client list.
    const DeviceID& wandering = runners.front()->system.id();
    int pass = 0;
    const bool reconnected = testing_support::pumpUntil(
        [&]
        {
            if (++pass % 40 == 0)
            {
                if (config.getDevice(wandering) != nullptr)
                    config.removeDevice(wandering);
                else
                    config.addDevice(wandering, "");
            }
            (void)mgr.getConnectedDevices();
            for (const auto& runner : runners)
                if (runner->connections < 3)
                    return false;
            return true;
        },
        90s);
    EXPECT_TRUE(reconnected);

    // Settled: every system stays connected and its meters read the final level.
    if (config.getDevice(wandering) == nullptr)
        config.addDevice(wandering, "");
    for (auto& runner : runners)
        runner->finalPhase = true;
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            for (const auto& runner : runners)
                for (const auto& id : runner->plugins)
                {
                    auto* plugin = config.getPlugin(id);
                    if (plugin == nullptr || plugin->getLevelSource()->getLevel(0, 2) != kFinalLevel)
                        return false;
                }
            return true;
        },
        60s));

    for (auto& runner : runners)
        runner->stop = true;
    for (auto& thread : threads)
        thread.join();
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace
