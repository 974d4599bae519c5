#pragma once

#include <cstdint>

class SystemLatencyCheck;

// The bridge's latency probes: the once-a-second round of the "SendSystemLatencyCheck" option
// and the silence watch's probes carry one process-wide round counter and the wall-clock time
// they were made at. Message thread.
namespace latency_probe
{
// A new probe of the current round, made now or at `timeMs` (owned by the caller).
SystemLatencyCheck* make();
SystemLatencyCheck* make(uint64_t timeMs);
// The once-a-second round is done: the next probes count one more.
void nextRound();
} // namespace latency_probe
