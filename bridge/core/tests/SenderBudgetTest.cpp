// Each system's budget of message-thread work: a burst passes at once, a flood is cut to the
// refill rate, and one system's flood leaves the others' budgets whole.

#include <gtest/gtest.h>

#include "bridge/core/SenderBudget.h"

namespace
{
constexpr int64_t kSecond = 1000000000;

int taken(SenderBudget& budget, const DeviceID& sender, int attempts, int64_t now)
{
    int n = 0;
    for (int i = 0; i < attempts; ++i)
        n += budget.take(sender, now) ? 1 : 0;
    return n;
}

TEST(SenderBudgetTest, ABurstPassesThenTheRefillRateHolds)
{
    SenderBudget budget(16, 8);
    const auto flooder = DeviceID::createRandom();
    const auto other = DeviceID::createRandom();
    const int64_t start = 5 * kSecond;

    EXPECT_EQ(taken(budget, flooder, 100, start), 16);
    EXPECT_EQ(budget.refusedCount(), 84u);
    EXPECT_EQ(taken(budget, other, 16, start), 16) << "another system keeps its whole budget";

    EXPECT_EQ(taken(budget, flooder, 100, start + kSecond / 2), 4);
    EXPECT_EQ(taken(budget, flooder, 100, start + 10 * kSecond), 16) << "refilled to the burst, never beyond";
    EXPECT_EQ(taken(budget, flooder, 1, start + kSecond), 0) << "a clock that goes back gives nothing";

    budget.forget(flooder);
    EXPECT_EQ(taken(budget, flooder, 100, start + 10 * kSecond), 16);
}
} // namespace
