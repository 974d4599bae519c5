#pragma once

#include <cstdint>

class Configuration;

// A level that no longer arrives is not shown as if it did: every received-level source of
// the configuration whose system has sent it nothing for a second falls to the floor, in any
// configuration, and the next value lifts it again. Meters measured here (the audio
// interface's on its audio thread, demo mode's generated sines) receive nothing and are left
// alone, however their sources count samples. Message thread.
void resetStaleLevels(Configuration& configuration, int64_t wallClockMs);
