// The silence watch's verdicts over time, with quiet 500 ms and silent 2000 ms: a peer that
// answered a probe is probed while quiet and judged silent once nothing came for the silence
// allowed with a probe out that long; a peer that never answered is never judged; a bridge that
// was held up itself probes first and judges nobody by its own absence.

#include <gtest/gtest.h>

#include <vector>

#include "bridge/core/SilenceWatch.h"

namespace
{
using Verdict = SilenceWatch::Verdict;

constexpr int64_t kMs = 1000000;
constexpr int64_t kQuiet = 500 * kMs;
constexpr int64_t kSilent = 2000 * kMs;

struct Look
{
    int64_t atMs;
    int64_t heardMs; // when the peer's bytes last arrived
    Verdict expected;
};

struct Case
{
    const char* what;
    bool answersProbes;
    std::vector<Look> looks;
};

TEST(SilenceWatchTest, judgesOnlyPeersThatAnswerAndOnlyAfterAProbeWentUnanswered)
{
    const Case cases[] = {
        {"a streaming peer", true, {{100, 90, Verdict::Fine}, {3000, 2990, Verdict::Fine}}},
        {"a peer whose connection falls silent at 1 s",
         true,
         {{1400, 1000, Verdict::Fine},
          {1500, 1000, Verdict::Probe},
          {1900, 1000, Verdict::Fine},
          {2000, 1000, Verdict::Probe},
          {2900, 1000, Verdict::Probe},
          {3000, 1000, Verdict::Silent}}},
        {"a quiet peer that answers every probe",
         true,
         {{1500, 1000, Verdict::Probe},
          {2000, 1510, Verdict::Fine},
          {2010, 1510, Verdict::Probe},
          {4000, 3990, Verdict::Fine}}},
        {"a peer that never answered a probe",
         false,
         {{1500, 1000, Verdict::Fine}, {9000, 1000, Verdict::Fine}}},
        {"a bridge held up for 5 s",
         true,
         {{200, 100, Verdict::Fine},
          {5200, 100, Verdict::Probe},
          {5400, 100, Verdict::Fine},
          {5800, 5700, Verdict::Fine}}},
    };
    int peer = 0; // the watch keys connections by address and never reads them
    const auto* client = reinterpret_cast<const qvr::Client*>(&peer);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SilenceWatch watch;
        EXPECT_TRUE(watch.watch(client, 1 * kMs));
        EXPECT_FALSE(watch.watch(client, 10 * kMs)) << "watched once per connection";
        if (c.answersProbes)
            watch.answered(client);
        for (const auto& look : c.looks)
            EXPECT_EQ(watch.check(client, look.heardMs * kMs, look.atMs * kMs, kQuiet, kSilent),
                      look.expected)
                << "at " << look.atMs << " ms";
    }
}
} // namespace
