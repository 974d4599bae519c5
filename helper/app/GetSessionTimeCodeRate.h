#pragma once

#include <cstdint>

#include "helper/ptsl/PTSLClient.h"

// The session's time-code-rate code: the SessionTimeCodeRate value plus one (1 = 23.976 fps
// ... 19 = 120 drop), 0 when unknown or when Pro Tools did not complete the request.
int32_t getSessionTimeCodeRate(ptsl::PTSLClient& client);
