#pragma once

#include "helper/ptsl/PTSLTypes.h"

// Traces an answer of a session request that did not complete: "<request> Request Failed"
// followed by one line per error message, or "<request> returned an unexpected status".
void traceIncompleteAnswer(const char* requestName, const ptsl::Answer& answer);
