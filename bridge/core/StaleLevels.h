#pragma once

#include <cstdint>

class Configuration;

// A level that no longer arrives is not shown as if it did: every received-level source of
// the configuration whose system has sent it nothing for a second falls to the floor, in any
// configuration, and the next value lifts it again. The audio interface's meters are measured
// here on its audio thread, not received, and are left alone. Message thread.
void resetStaleLevels(Configuration& configuration, int64_t wallClockMs);
