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
    auto* probe = new SystemLatencyCheck();
    probe->counter_ = probeRound;
    probe->timeMs_ = qvr::wallClockMilliseconds();
    return probe;
}

void nextRound()
{
    ++probeRound;
}
} // namespace latency_probe
