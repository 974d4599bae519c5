// The meter cycle without a server or a socket: frames from real frame queues, the wait for
// late instances, the alignment by sample count, and what the built message holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "metering/MeterDataFrame.h"
#include "metering/MeterTypes.h"
#include "plugin/MeterCycle.h"
#include "plugin/MeterDataQueue.h"

namespace
{
constexpr int64_t kMs = 1000000;
constexpr int64_t kWait = 5 * kMs;

class MeterCycleTest : public ::testing::Test
{
protected:
    struct Instance
    {
        MeterDataQueue queue;
        RegisteredPlugin plugin;
    };

    RegisteredPlugin& add(int channels = 2)
    {
        instances.push_back(std::make_unique<Instance>());
        auto& instance = *instances.back();
        instance.queue.numChannels_ = channels;
        instance.plugin.pluginID = PluginID::createRandom();
        instance.plugin.queue = &instance.queue;
        plugins.push_back(&instance.plugin);
        return instance.plugin;
    }

    // One frame as the audio thread queues it: level and peak per channel.
    static void deliver(RegisteredPlugin& plugin, uint64_t mask, float level, float peak,
                        int64_t samples = 512)
    {
        auto* frame = plugin.queue->takeUnused();
        ASSERT_NE(frame, nullptr);
        frame->messageMeterTypes = mask;
        frame->numSamples = samples;
        frame->blockDurationUs = static_cast<int32_t>(samples * 1000000 / 48000);
        // The same values in the entry of every family the mask names.
        frame->numGroups = static_cast<uint32_t>(__builtin_popcount(MeterTypes::groupsOf(mask)));
        for (uint32_t g = 0; g < frame->numGroups; ++g)
            for (int c = 0; c < MeterDataFrame::kMaxChannels; ++c)
            {
                frame->groups[g].levelDb[c] = level;
                frame->groups[g].peakDb[c] = peak;
                frame->groups[g].clip[c] = 1;
            }
        ASSERT_TRUE(plugin.queue->addToPending(frame));
    }

    // Every frame is back in its queue or held for the next cycle.
    void expectNoFrameLost()
    {
        for (auto& instance : instances)
            EXPECT_EQ(instance->queue.unusedSize() + instance->queue.pendingSize() +
                          (instance->plugin.heldFrame != nullptr ? 1 : 0),
                      MeterDataQueue::kFramesPerQueue);
    }

    const UpdateMeterData& message() const { return cycle.message(); }

    MeterCycle cycle;
    DeviceID system = DeviceID::createRandom();
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<RegisteredPlugin*> plugins;
};

TEST_F(MeterCycleTest, ALateInstanceIsWaitedForAndAStalledOneLeftOutAfterTheWait)
{
    auto& a = add();
    auto& b = add();
    int64_t now = 100 * kMs;

    deliver(a, 0x1, -6.0f, -6.0f);
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, now, kWait, system)) << "b is late by less than the wait";
    EXPECT_NE(a.heldFrame, nullptr);
    EXPECT_EQ(b.missingSince, now);

    now += 3 * kMs;
    deliver(b, 0x1, -12.0f, -12.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    EXPECT_EQ(message().numPlugins_, 2u);
    EXPECT_EQ(message().pluginIDs_[1], b.pluginID);
    EXPECT_EQ(b.missingSince, 0);

    // b stalls: the cycle goes out without it once the wait is over, and the next one does
    // not wait for it again.
    deliver(a, 0x1, -6.0f, -6.0f);
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, now, kWait, system));
    now += 5 * kMs;
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    EXPECT_EQ(message().numPlugins_, 1u);
    deliver(a, 0x1, -6.0f, -6.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now + kMs, kWait, system));
    EXPECT_EQ(message().numPlugins_, 1u);
    // A one-instance message keeps nothing of the earlier second instance.
    EXPECT_TRUE(message().pluginIDs_[1].isNull());
    EXPECT_FLOAT_EQ(message().valueTables_[0][1][0], UpdateMeterData::kUnsetLevel);
    expectNoFrameLost();
}

TEST_F(MeterCycleTest, NoFrameAnywhereSendsNothingAndForgetsWhoWasMissing)
{
    auto& a = add();
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, 10 * kMs, kWait, system));
    EXPECT_EQ(a.missingSince, 0);
    plugins.clear();
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, 10 * kMs, kWait, system));
}

// A host that deactivates an instance, or stops calling it, leaves its last level behind: once
// it has had no frame for the stall time it is placed at the floor in every message, and when
// nothing delivers at all the floors go out alone, at once and then once a second.
TEST_F(MeterCycleTest, AnInstanceWithoutFramesForTheStallTimeIsSentAtTheFloorUntilItDeliversAgain)
{
    auto& a = add();
    auto& b = add();
    const int64_t stall = MeterCycle::kStalledAfterNs;
    int64_t now = 1000 * kMs;
    deliver(a, 0x1, -6.0f, -6.0f);
    deliver(b, 0x1, -12.0f, -12.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    const int64_t bLast = now;

    // a goes on, b stops: left out until the stall time is over, then at the floor.
    for (now += 10 * kMs; now < bLast + stall; now += 10 * kMs)
    {
        deliver(a, 0x1, -6.0f, -6.0f);
        if (cycle.runWaitingForLate(plugins, now, kWait, system))
        {
            ASSERT_EQ(message().numPlugins_, 1u) << "b is left out before it stalls";
        }
    }
    deliver(a, 0x1, -6.0f, -6.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    // (The pass that waited for b left one of a's frames queued.)
    while (a.queue->pendingSize() > 0)
        ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    ASSERT_EQ(message().numPlugins_, 2u) << "a stalled instance is placed at the floor";
    EXPECT_EQ(message().pluginIDs_[1], b.pluginID);
    EXPECT_EQ(message().numChannels_[1], 2u);
    EXPECT_FLOAT_EQ(message().valueTables_[0][0][0], -6.0f);
    EXPECT_FLOAT_EQ(message().valueTables_[0][1][0], UpdateMeterData::kUnsetLevel);
    EXPECT_FLOAT_EQ(message().valueTables_[0][1][1], UpdateMeterData::kUnsetLevel);

    // a stops too: nothing until a stalls, then both floors alone, then again a second later.
    const int64_t aLast = now;
    EXPECT_EQ(MeterCycle::nsUntilFloorsDue(plugins, now + 100 * kMs), stall - 100 * kMs);
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, now + 100 * kMs, kWait, system));
    now = aLast + stall;
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    ASSERT_EQ(message().numPlugins_, 2u);
    EXPECT_EQ(message().meterTypes_, 0x1u) << "the floors stand for the types the instances measured";
    EXPECT_EQ(message().pluginIDs_[0], a.pluginID);
    EXPECT_FLOAT_EQ(message().valueTables_[0][0][0], UpdateMeterData::kUnsetLevel);
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, now + 10 * kMs, kWait, system));
    EXPECT_EQ(MeterCycle::nsUntilFloorsDue(plugins, now + 10 * kMs), MeterCycle::kFloorRepeatNs - 10 * kMs);
    now += MeterCycle::kFloorRepeatNs;
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    EXPECT_EQ(message().numPlugins_, 2u);

    // b delivers again: its level, and a still at the floor.
    deliver(b, 0x1, -12.0f, -12.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now + kMs, kWait, system));
    ASSERT_EQ(message().numPlugins_, 2u);
    EXPECT_FLOAT_EQ(message().valueTables_[0][0][0], UpdateMeterData::kUnsetLevel);
    EXPECT_FLOAT_EQ(message().valueTables_[0][1][0], -12.0f);
    EXPECT_EQ(b.flooredAt, 0);
    expectNoFrameLost();
}

// A host with long blocks is not taken for stalled between two of them.
TEST_F(MeterCycleTest, LongBlocksStallOnlyAfterTwoOfThem)
{
    auto& a = add();
    auto& b = add();
    constexpr int64_t kBlockSamples = 9600; // 200 ms at 48 kHz
    int64_t now = 1000 * kMs;
    deliver(a, 0x1, -6.0f, -6.0f);
    deliver(b, 0x1, -6.0f, -6.0f, kBlockSamples);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    now += 300 * kMs;
    deliver(a, 0x1, -6.0f, -6.0f);
    EXPECT_FALSE(cycle.runWaitingForLate(plugins, now, kWait, system)) << "b is waited for, not stalled";
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now + kWait, kWait, system));
    EXPECT_EQ(message().numPlugins_, 1u) << "b's next block is not due yet";
    now += 100 * kMs;
    deliver(a, 0x1, -6.0f, -6.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, now, kWait, system));
    EXPECT_EQ(message().numPlugins_, 2u) << "two of b's blocks without one";
    expectNoFrameLost();
}

struct GroupCase
{
    uint64_t mask;
    std::vector<int> tablesWithLevel;
    std::vector<int> tablesWithPeak;
};

class MeterCycleGroups : public MeterCycleTest, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(MeterCycleGroups, EachGroupOfTheFrameMaskGetsLevelAndPeakAndNothingElse)
{
    const auto& c = GetParam();
    auto& a = add(2);
    deliver(a, c.mask, -3.0f, -1.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, kMs, kWait, system));
    const auto& m = message();
    EXPECT_EQ(m.meterTypes_, c.mask);
    EXPECT_EQ(m.numChannels_[0], 2u);
    EXPECT_EQ(m.deviceID_, system);
    EXPECT_EQ(m.numSamples_, 512u);
    for (int table = 0; table < static_cast<int>(UpdateMeterData::kNumTables); ++table)
    {
        float expected = UpdateMeterData::kUnsetLevel;
        if (std::count(c.tablesWithLevel.begin(), c.tablesWithLevel.end(), table))
            expected = -3.0f;
        if (std::count(c.tablesWithPeak.begin(), c.tablesWithPeak.end(), table))
            expected = -1.0f;
        EXPECT_FLOAT_EQ(m.valueTables_[table][0][1], expected) << "table " << table;
        EXPECT_FLOAT_EQ(m.valueTables_[table][0][2], UpdateMeterData::kUnsetLevel)
            << "past the channel count";
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, MeterCycleGroups,
                         ::testing::Values(GroupCase{0x1, {0}, {}}, GroupCase{0x10, {4}, {5}},
                                           GroupCase{0xE0, {6}, {7}}, GroupCase{0x11, {0, 4}, {5}},
                                           GroupCase{0x7C00, {10}, {11}}));

TEST_F(MeterCycleTest, AlignedPathDiscardsOlderBlocksAndLeavesTheKMeterPeakOut)
{
    auto& a = add();
    auto& b = add();
    deliver(a, 0xE0, -3.0f, -1.0f, 1024);
    deliver(b, 0xE0, -3.0f, -1.0f, 512);
    EXPECT_FALSE(cycle.runAlignedBySamples(plugins, system)) << "b's older block is given back, none newer";
    EXPECT_EQ(b.heldFrame, nullptr);
    EXPECT_NE(a.heldFrame, nullptr);
    deliver(b, 0xE0, -3.0f, -1.0f, 1024);
    ASSERT_TRUE(cycle.runAlignedBySamples(plugins, system));
    EXPECT_EQ(message().numPlugins_, 2u);
    EXPECT_EQ(message().numSamples_, 1024u);
    EXPECT_FLOAT_EQ(message().valueTables_[6][1][0], -3.0f);
    EXPECT_FLOAT_EQ(message().valueTables_[7][1][0], UpdateMeterData::kUnsetLevel);
    expectNoFrameLost();
}

TEST_F(MeterCycleTest, InstancesPastTheMessageLimitAreTakenAndGivenBackUnplaced)
{
    for (unsigned i = 0; i < UpdateMeterData::kMaxPlugins + 4; ++i)
        deliver(add(1), i < UpdateMeterData::kMaxPlugins ? 0x1 : 0x2, -1.0f, -1.0f);
    ASSERT_TRUE(cycle.runWaitingForLate(plugins, kMs, kWait, system));
    EXPECT_EQ(message().numPlugins_, UpdateMeterData::kMaxPlugins);
    EXPECT_EQ(message().meterTypes_, 0x3u) << "the mask still has every frame's types";
    EXPECT_EQ(message().pluginIDs_[255], plugins[255]->pluginID);
    expectNoFrameLost();
}
} // namespace
