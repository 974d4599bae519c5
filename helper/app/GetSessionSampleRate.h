#pragma once

#include <cstdint>

#include "helper/ptsl/PTSLClient.h"

// The session's sample-rate code: 1 = 44100 Hz, 2 = 48000, 3 = 88200, 4 = 96000,
// 5 = 176400, 6 = 192000; 0 when unknown or when the request was not completed.
int32_t getSessionSampleRate(ptsl::PTSLClient& client);
