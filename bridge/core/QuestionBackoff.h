#pragma once

#include <cstdint>

// When the bridge asks the network again where the systems it misses are, as a Multicast DNS
// querier asks a question it keeps asking: the first repeat a second after the first question,
// each interval after at least twice the one before, up to an hour between questions. A
// question on the network costs every machine there; the unicast tries of a system where it
// last answered, which cost nothing, are what bring it back soon after an outage.
// Message thread only.
class QuestionBackoff
{
public:
    static constexpr int64_t kFirstIntervalNs = 1000000000LL;
    static constexpr int64_t kLongestIntervalNs = 3600LL * kFirstIntervalNs;

    // Asks at once and begins the schedule again (a system was lost, the daemon came back).
    void restart(int64_t nowNs);
    // Nothing is missed any more: no questions until the next restart.
    void stop() { running_ = false; }
    bool running() const { return running_; }
    // Whether a question is due now; when it is, the next one is scheduled.
    bool due(int64_t nowNs);

private:
    bool running_ = false;
    int64_t nextNs_ = 0;
    int64_t intervalNs_ = kFirstIntervalNs;
};
