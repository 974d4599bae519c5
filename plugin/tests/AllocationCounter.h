#pragma once

namespace plugin_test
{
// Counts the operator new calls made on the calling thread between start and stop.
void startCountingAllocations();
int stopCountingAllocations();
} // namespace plugin_test
