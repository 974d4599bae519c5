#pragma once

// The requests this program's X connection (JUCE's) has sent so far: the difference over a
// call tells how often it went to the X server, where each synchronous round trip holds the
// message thread. 0 without a connection (no display, or not on Linux).
namespace testing_support
{
unsigned long xRequestsSent();
}
