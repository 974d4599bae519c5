#include <functional>

#include <gtest/gtest.h>

#include "display/MeterTicker.h"
#include "testing/TestSupport.h"

// The shared tick: meters of one interval are ticked in one callback, and a meter that leaves
// during a tick, its own or another meter's, is not ticked again.

namespace
{
struct Ticked : MeterTicker::Client
{
    void meterTick() override
    {
        ++ticks;
        if (onTick)
            onTick();
    }
    juce::Component& meterComponent() override { return component; }

    juce::Component component;
    int ticks = 0;
    std::function<void()> onTick;
};
} // namespace

TEST(MeterTickerTest, metersOfOneIntervalTickInOneCallbackUntilTheyLeave)
{
    Ticked a, b, other;
    MeterTicker::attach(a, 10);
    MeterTicker::attach(b, 10);
    MeterTicker::attach(other, 20);

    // b comes after a in the same callback, so it always finds a exactly as far as itself.
    int outOfStep = 0;
    b.onTick = [&]
    {
        if (a.ticks != b.ticks)
            ++outOfStep;
    };
    a.onTick = [&]
    {
        if (a.ticks == 3)
            MeterTicker::detach(b, 10); // b has not been ticked yet in this callback
        if (a.ticks == 5)
            MeterTicker::detach(a, 10); // the last one leaves: the ticker goes
    };
    ASSERT_TRUE(testing_support::pumpUntil([&] { return a.ticks == 5 && other.ticks >= 3; }));
    EXPECT_EQ(outOfStep, 0);
    EXPECT_EQ(b.ticks, 2);

    // Nothing ticks a meter that has left.
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(a.ticks, 5);
    EXPECT_EQ(b.ticks, 2);
    MeterTicker::detach(other, 20);
    MeterTicker::detach(other, 20); // twice: nothing happens
    const int otherTicks = other.ticks;
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(other.ticks, otherTicks);
}
