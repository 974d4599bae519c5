/*
 * Drives the demo from start to stop and checks the systems it builds, the levels it produces and
 * the settings it borrows. The fixture pairs a runner with an empty template; start() fills the
 * template and makes one generator for each plug-in. Some tests call timerCallback() or step() by
 * hand, so that they depend on a count of ticks and not on the clock. The script test instead lets
 * the message loop run, because its events fall due over time.
 */
#include <set>

#include <gtest/gtest.h>

#include "bridge/app/DemoRunner.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/Device.h"
#include "bridge/core/Plugin.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/Ids.h"

namespace
{
struct DemoFixture : ::testing::Test
{
    model_test::SettingsFile settingsFile;
    ConfigurationTemplate demo{nullptr, ".qvrtmp", settingsFile.settings};
    DemoRunner runner{settingsFile.settings};

    // Flattens the template to device names with their plug-in names, in the order the model holds
    // them, so one comparison covers names, grouping and order.
    std::vector<std::pair<std::string, std::vector<std::string>>> structure()
    {
        std::vector<std::pair<std::string, std::vector<std::string>>> systems;
        for (const auto& id : demo.getDevices())
        {
            auto* device = demo.getDevice(id);
            std::vector<std::string> names;
            for (const auto& plugin : device->getPluginObjects())
                names.push_back(plugin->getName());
            systems.emplace_back(device->getName(), names);
        }
        return systems;
    }
};
} // namespace

TEST_F(DemoFixture, aRunBuildsFourSystemsOfThreePluginsWithNewIdsAndFormats)
{
    runner.start(demo);
    EXPECT_EQ(runner.getState(), DemoRunner::kRunning);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"MUSIC", {"MX1", "MX2", "MX3"}},
        {"SFX", {"SFX1", "SFX2", "SFX3"}},
        {"DLG", {"DLG1", "DLG2", "DLG3"}},
        {"DUBBER", {"DUB1", "DUB2", "DUB3"}},
    };
    EXPECT_EQ(structure(), expected);
    // Four systems of three plug-ins make 12 generators.
    EXPECT_EQ(runner.getNumGenerators(), 12u);
    EXPECT_EQ(demo.getBallisticsType(), 2u);
    for (const auto& id : demo.getDevices())
        for (const auto& plugin : demo.getDevice(id)->getPluginObjects())
        {
            // The dialogue system is mono; the other three carry six channels for each plug-in.
            const bool dialogue = demo.getDevice(id)->getName() == "DLG";
            EXPECT_EQ(plugin->getLevelSource()->getNumChannels(), dialogue ? 1u : 6u) << plugin->getName();
        }

    // Another run on another template: other ids.
    model_test::SettingsFile otherSettings;
    ConfigurationTemplate other{nullptr, ".qvrtmp", otherSettings.settings};
    DemoRunner second{otherSettings.settings};
    second.start(other);
    // The first template must know none of the second one's device ids, which would fail if the
    // ids were fixed in the demo.
    for (const auto& id : other.getDevices())
        EXPECT_EQ(demo.getDevice(id), nullptr);
}

TEST_F(DemoFixture, aBasicConfigurationIsRefusedAndNothingStarts)
{
    model_test::SettingsFile basicSettings;
    ConfigurationBasic basic{nullptr, ".qvrcfg", basicSettings.settings};
    runner.start(basic);
    EXPECT_TRUE(basic.getDevices().empty());
    // A refused start leaves the timer off as well, so no ticks run for a demo that has no
    // systems.
    EXPECT_FALSE(runner.isTimerRunning());
    EXPECT_EQ(runner.getNumGenerators(), 0u);
}

TEST_F(DemoFixture, levelsMoveStayBelowFullScaleAndNeverClip)
{
    runner.start(demo);
    auto* mx1 = demo.getDevice(demo.getDevices()[0])->getPluginObjects()[0].get();
    auto* source = mx1->getLevelSource();
    std::set<float> seen;
    for (int tick = 0; tick < 400; ++tick)
    {
        // Calling the callback directly gives exactly 400 ticks, whatever the speed of the
        // machine.
        runner.timerCallback();
        for (unsigned channel = 0; channel < source->getNumChannels(); ++channel)
        {
            const float peak = source->getPeak(static_cast<int>(channel), 2);
            EXPECT_LT(peak, 0.0f);
            EXPECT_FALSE(source->getClip(static_cast<int>(channel), 2));
            // A set keeps each value once, so its size is the number of different levels seen over
            // all channels.
            seen.insert(source->getLevel(static_cast<int>(channel), 2));
        }
    }
    EXPECT_GT(seen.size(), 10u) << "the levels move";
}

TEST_F(DemoFixture, amplitudesRampWrapAndRestInEqualPhases)
{
    SineWaveGenerator generator(6, 440.0f);
    // With a phase length of 3, ticks 1 to 3 ramp by 0.01 each, tick 4 switches to holding, ticks
    // 5 to 7 hold, and tick 8 switches back. The first channel starts just under 1 to show the
    // wrap: 0.995 + 0.01 would pass 1, so it goes to 0, while 0.5 goes to 0.51.
    generator.setPattern(3, {0.995f, 0.5f, 0, 0, 0, 0});
    generator.step();
    EXPECT_FLOAT_EQ(generator.getLevels()[0], 0.0f) << "0.995 steps to 0, not to 1.005";
    EXPECT_FLOAT_EQ(generator.getLevels()[1], 0.51f);
    generator.step();
    generator.step(); // third ramp tick
    generator.step(); // switching tick
    EXPECT_TRUE(generator.isHolding());
    // Copied after the switching tick, so the comparison covers the three resting ticks alone.
    const auto held = generator.getLevels();
    for (int tick = 0; tick < 3; ++tick)
        generator.step();
    EXPECT_EQ(generator.getLevels(), held);
    generator.step(); // switching tick
    EXPECT_FALSE(generator.isHolding());

    SineWaveGenerator still(6, 440.0f);
    still.setPattern(0, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f});
    for (int tick = 0; tick < 10; ++tick)
        still.step();
    EXPECT_FLOAT_EQ(still.getLevels()[0], 0.25f) << "a phase length of 0 never ramps";
}

TEST_F(DemoFixture, pauseSwapsRunningAndPausedAndStopGivesBackTheSegmentSetting)
{
    runner.togglePause();
    EXPECT_EQ(runner.getState(), DemoRunner::kIdle) << "pause while idle does nothing";

    // Set to true before the start because the script ends by turning it off; only then can the
    // check after stop() show that the old value came back.
    settingsFile.set("UseSegmentedMeters", true);
    // A short time unit lets the whole script run well inside the 30 seconds allowed below.
    runner.setScriptTimeUnit(std::chrono::milliseconds(40));
    runner.start(demo);
    runner.togglePause();
    EXPECT_EQ(runner.getState(), DemoRunner::kPaused);
    EXPECT_FALSE(runner.isTimerRunning());
    runner.togglePause();
    EXPECT_EQ(runner.getState(), DemoRunner::kRunning);
    EXPECT_TRUE(runner.isTimerRunning());

    // Run the script: systems are hidden and shown again, segments go on and then off.
    bool hidden = false;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            // The condition is called again and again while messages are handled, so it also
            // serves to watch the systems. The flag stays true once set, since a hidden system is
            // shown again before the script ends.
            for (const auto& id : demo.getDevices())
                hidden = hidden || !static_cast<bool>(demo.getDevice(id)->getTree()[Ids::deviceIsVisible]);
            return runner.getNumQueuedEvents() == 0;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(hidden) << "the script hid a system on the way";
    // The fallback is the opposite of the expected value, here and after stop(), so a missing
    // setting would fail the check too.
    EXPECT_FALSE(settingsFile.settings.getBoolValue("UseSegmentedMeters", true)) << "the script's last event";
    runner.stop();
    EXPECT_EQ(runner.getState(), DemoRunner::kIdle);
    EXPECT_EQ(runner.getNumGenerators(), 0u);
    EXPECT_TRUE(settingsFile.settings.getBoolValue("UseSegmentedMeters", false))
        << "the engineer's setting is back after the demo";
    for (const auto& id : demo.getDevices())
        EXPECT_TRUE(static_cast<bool>(demo.getDevice(id)->getTree()[Ids::deviceIsVisible])) << "every system shown again";
}
