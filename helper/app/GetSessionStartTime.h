#pragma once

#include <string>

#include "helper/ptsl/PTSLClient.h"

// The session start time as Pro Tools writes it ("HH:MM:SS:FF.ss"), or "00:00:00:00" when
// the request was not completed.
std::string getSessionStartTime(ptsl::PTSLClient& client);
