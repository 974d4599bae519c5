#include <gtest/gtest.h>

#include "bridge/core/CustomLevelMeterSourceGroup.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "metering/MeterTypes.h"

// A linked plug-in's source over real plug-ins of a configuration: their channels
// interleaved, the clip clearing passed on, and the answers of an empty group.

using model_test::ModelRig;

namespace
{
class CustomLevelMeterSourceGroupTest : public ::testing::Test
{
protected:
    CustomLevelMeterSourceGroupTest()
    {
        rig.config.addDevice(ModelRig::deviceId(1), "A");
        rig.config.addDevice(ModelRig::deviceId(2), "B");
        a = rig.addPlugin(1, 1, "Kick");
        b = rig.addPlugin(2, 2, "Snare");
        a->setAudioChannelSetFormat(kFormat_Stereo);
        b->setAudioChannelSetFormat(kFormat_Stereo);
    }

    static void feed(Plugin* plugin, int channel, float level)
    {
        plugin->getLevelSource()->setLevels(0.02f, channel, level, level, MeterTypes::kSamplePeak);
    }

    ModelRig rig;
    Plugin* a = nullptr;
    Plugin* b = nullptr;
    CustomLevelMeterSourceGroup group;
};
} // namespace

TEST_F(CustomLevelMeterSourceGroupTest, channelsOfTheMembersAreInterleaved)
{
    ASSERT_TRUE(group.addMember(a));
    ASSERT_TRUE(group.addMember(b));
    feed(a, 0, -1.0f);
    feed(a, 1, 2.0f); // clips
    feed(b, 0, -3.0f);
    feed(b, 1, -4.0f);

    EXPECT_EQ(group.getNumPlugins(), 2);
    EXPECT_EQ(group.getNumChannels(), 4u);
    const float levels[] = {-1.0f, -3.0f, 2.0f, -4.0f}; // A0, B0, A1, B1
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(group.getLevel(c, 2), levels[c]);
        EXPECT_FLOAT_EQ(group.getPeak(c, 2), levels[c]);
        EXPECT_EQ(group.getClip(c, 2), c == 2);
    }
    EXPECT_FLOAT_EQ(group.getLevel(4, 2), -100.0f);
    EXPECT_FLOAT_EQ(group.getLevel(-1, 2), -100.0f);
    EXPECT_FALSE(group.getClip(-3, 2));

    // Clearing group channel 2 clears A's channel 1.
    group.clearClip(2);
    EXPECT_FALSE(a->getLevelSource()->getClip(1, 2));
    feed(a, 1, 2.0f);
    feed(b, 0, 1.0f);
    group.clearAllClips();
    EXPECT_FALSE(a->getLevelSource()->getClip(1, 2));
    EXPECT_FALSE(b->getLevelSource()->getClip(0, 2));

    // Peaks are the members' own: clearing the group's leaves them.
    group.clearAllPeaks();
    group.clearPeak(0);
    EXPECT_FLOAT_EQ(group.getPeak(0, 2), -1.0f);

    // Values never land in the group itself.
    group.setLevels(0.02f, 0, 5.0f, 5.0f, MeterTypes::kSamplePeak);
    group.setNumChannels(1);
    EXPECT_FLOAT_EQ(group.getLevel(0, 2), -1.0f);
    EXPECT_EQ(group.getNumChannels(), 4u);
}

TEST_F(CustomLevelMeterSourceGroupTest, membersOfDifferentWidthsAndTheFirstMembersFormat)
{
    b->setAudioChannelSetFormat(kFormat_Mono);
    feed(a, 1, -7.0f);
    group.addMember(a);
    group.addMember(b);
    EXPECT_EQ(group.getNumChannels(), 3u);
    EXPECT_FLOAT_EQ(group.getLevel(2, 2), -7.0f); // A's channel 1
    feed(b, 1, -9.0f);                            // B's record 1 lies beyond B's channel count
    EXPECT_FLOAT_EQ(group.getLevel(3, 2), -100.0f);

    b->setAudioChannelSetFormat(kFormat_5_1);
    EXPECT_EQ(group.getChannelFormat(), kFormat_Stereo);
    EXPECT_EQ(group.getNumChannels(), 8u);
}

TEST_F(CustomLevelMeterSourceGroupTest, anEmptyGroupAnswersSilence)
{
    EXPECT_EQ(group.getNumPlugins(), 0);
    EXPECT_EQ(group.getNumChannels(), 0u);
    EXPECT_EQ(group.getChannelFormat(), kFormat_Unknown);
    EXPECT_FLOAT_EQ(group.getLevel(0, 2), -100.0f);
    EXPECT_FLOAT_EQ(group.getPeak(0, 2), -100.0f);
    EXPECT_FALSE(group.getClip(0, 2));
    group.clearClip(0);
    group.clearAllClips();
    EXPECT_FALSE(group.addMember(nullptr));

    group.addMember(a);
    group.addMember(b);
    EXPECT_TRUE(group.hasMember(b));
    EXPECT_EQ(group.findMember(ModelRig::pluginId(2)), b);
    EXPECT_TRUE(group.removeMember(ModelRig::pluginId(1)));
    EXPECT_FALSE(group.removeMember(ModelRig::pluginId(1)));
    EXPECT_EQ(group.getNumPlugins(), 1);
    EXPECT_EQ(group.getChannelFormat(), kFormat_Stereo);
}

namespace
{
struct CountingListener : LevelMeterSource::Listener
{
    void levelSourceChanged(LevelMeterSource&) override { ++told; }
    int told = 0;
};
} // namespace

// A linked meter listens to its group: a member's new values reach it, a former member's do
// not, and a group or member that goes first leaves nothing behind that the other would call.
TEST_F(CustomLevelMeterSourceGroupTest, membersChangesReachTheGroupsListeners)
{
    CountingListener listener;
    group.addListener(&listener);
    group.addMember(a);
    group.addMember(b);
    feed(a, 0, -6.0f);
    feed(b, 1, -12.0f);
    EXPECT_EQ(listener.told, 2);
    feed(a, 0, -6.0f); // unchanged
    EXPECT_EQ(listener.told, 2);

    ASSERT_TRUE(group.removeMember(a));
    feed(a, 0, -3.0f);
    EXPECT_EQ(listener.told, 2);
    feed(b, 0, -3.0f);
    EXPECT_EQ(listener.told, 3);
    group.removeListener(&listener);

    {
        CustomLevelMeterSourceGroup shortLived;
        shortLived.addMember(a);
        shortLived.addMember(a); // listed twice, heard once
        ASSERT_TRUE(shortLived.removeMember(a));
        feed(a, 0, -20.0f); // still heard through its second place: must not fail
    }
    feed(a, 0, -30.0f); // the group is gone: its member must not call it

    auto outliving = std::make_unique<CustomLevelMeterSourceGroup>();
    outliving->addMember(b);
    ASSERT_TRUE(rig.config.getDevice(ModelRig::deviceId(2))->removePlugin(ModelRig::pluginId(2)));
    outliving.reset(); // its member went first (as at shut-down): nothing of it is touched
}
