// The schedule of the bridge's questions on the network for the systems it misses: a second
// between the first two, each interval after at least twice the one before, at most an hour,
// and at once again whenever it is restarted.

#include <gtest/gtest.h>

#include <vector>

#include "bridge/core/QuestionBackoff.h"

namespace
{
constexpr int64_t kSecond = 1000000000LL;

// The times (whole seconds after the start) at which questions go out when the schedule is
// looked at every 100 ms for `seconds`.
std::vector<int64_t> askedWithin(QuestionBackoff& backoff, int64_t startNs, int64_t seconds)
{
    std::vector<int64_t> asked;
    for (int64_t now = startNs; now <= startNs + seconds * kSecond; now += kSecond / 10)
        if (backoff.due(now))
            asked.push_back((now - startNs) / kSecond);
    return asked;
}
} // namespace

TEST(QuestionBackoffTest, repeatsAfterASecondThenAtLeastDoublesEachInterval)
{
    QuestionBackoff backoff;
    EXPECT_FALSE(backoff.due(0)) << "asked before anything was missed";
    backoff.restart(5 * kSecond);
    // 150 s: at once, then 1, 2, 4, 8, 16, 32 and 64 s apart; eight questions in all.
    const std::vector<int64_t> expected{0, 1, 3, 7, 15, 31, 63, 127};
    EXPECT_EQ(askedWithin(backoff, 5 * kSecond, 150), expected);
}

TEST(QuestionBackoffTest, aLateLookNeverBringsTheNextQuestionNearer)
{
    QuestionBackoff backoff;
    backoff.restart(0);
    ASSERT_TRUE(backoff.due(0));
    // Looked at 10 s late: one question now, the next two seconds after it, not at 3 s.
    ASSERT_TRUE(backoff.due(11 * kSecond));
    EXPECT_FALSE(backoff.due(12 * kSecond));
    EXPECT_TRUE(backoff.due(13 * kSecond));
}

TEST(QuestionBackoffTest, theIntervalStopsGrowingAtAnHour)
{
    QuestionBackoff backoff;
    backoff.restart(0);
    int64_t last = 0;
    int64_t lastInterval = 0;
    for (int64_t now = 0; now < 30LL * 3600 * kSecond; now += kSecond)
        if (backoff.due(now))
        {
            if (last != 0 || now != 0)
            {
                const int64_t interval = now - last;
                EXPECT_GE(interval, lastInterval == 0 ? kSecond : std::min(2 * lastInterval, 3600 * kSecond));
                EXPECT_LE(interval, 3600 * kSecond);
                lastInterval = interval;
            }
            last = now;
        }
    EXPECT_EQ(lastInterval, 3600 * kSecond);
}

TEST(QuestionBackoffTest, aRestartAsksAtOnceAndStopEndsTheQuestions)
{
    QuestionBackoff backoff;
    backoff.restart(0);
    ASSERT_EQ(askedWithin(backoff, 0, 100).size(), 7u);
    // A system lost again, or the daemon back: at once, and a second later.
    backoff.restart(200 * kSecond);
    EXPECT_TRUE(backoff.due(200 * kSecond));
    EXPECT_FALSE(backoff.due(200 * kSecond + kSecond / 2));
    EXPECT_TRUE(backoff.due(201 * kSecond));
    backoff.stop();
    EXPECT_TRUE(askedWithin(backoff, 201 * kSecond, 4000).empty());
}
