/*
 * Builds latency probes that carry a shared round number and a time. Probes made between two
 * nextRound calls have the same number, and the first round is 0.
 */
#include "bridge/core/LatencyProbe.h"

#include <cstdint>

#include "foundation/Clock.h"
#include "foundation/QVRCommands.h"

namespace
{
uint32_t probeRound = 0;
} // namespace

namespace latency_probe
{
SystemLatencyCheck* make()
{
    return make(qvr::wallClockMilliseconds());
}

SystemLatencyCheck* make(uint64_t timeMs)
{
    auto* probe = new SystemLatencyCheck();
    probe->counter_ = probeRound;
    probe->timeMs_ = timeMs;
    return probe;
}

void nextRound()
{
    ++probeRound;
}
} // namespace latency_probe
