#include <gtest/gtest.h>

#include "plugin/MeteringDelay.h"

namespace
{
// Each channel hands back what went in that many samples earlier, silence before that.
TEST(MeteringDelayTest, DelaysEachChannelByWholeSamples)
{
    for (int delay : {0, 1, 3, 10})
    {
        MeteringDelay line;
        line.prepare(2, delay);
        line.setDelay(delay);
        line.reset();
        EXPECT_EQ(line.getDelay(), delay);
        for (int i = 0; i < 40; ++i)
        {
            const float expectedLeft = i >= delay ? static_cast<float>(i - delay) : 0.0f;
            EXPECT_EQ(line.pushPop(0, static_cast<float>(i)), expectedLeft) << delay << " " << i;
            EXPECT_EQ(line.pushPop(1, static_cast<float>(-i)), -expectedLeft) << delay << " " << i;
        }
    }
}

TEST(MeteringDelayTest, DelayIsLimitedToTheRing)
{
    MeteringDelay line;
    line.prepare(1, 0);
    line.setDelay(100);
    EXPECT_EQ(line.getDelay(), 2); // ring of 4 samples holds a delay of at most 2
    line.prepare(1, 100);
    line.setDelay(100);
    EXPECT_EQ(line.getDelay(), 100);
}
} // namespace
