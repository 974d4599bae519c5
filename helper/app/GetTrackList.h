#pragma once

#include <vector>

#include "helper/PTTrackInfo.h"
#include "helper/ptsl/PTSLClient.h"

// The session's tracks that are not inactive, in session order; empty when Pro Tools did
// not complete the request.
std::vector<PTTrackInfo> getTrackList(ptsl::PTSLClient& client);
