#pragma once

#include <functional>

// Work too large for one go (hundreds of strips to make, many systems' instance lists) is done
// a piece at a time on later turns of the message thread's event loop, so that the window
// answers in between. A piece posted here runs after the event loop has next looked for input
// (on Linux: polled every descriptor, the X connection among them, and handled what was ready),
// never in the same pass as the message that posted it: JUCE runs every message posted while
// it handles messages before it looks for input again, so a piece posted as a message would
// hold a click back as long as all of them together. The pieces of one turn share
// kTurnBudgetMs: once that much has run, the rest wait for the next turn. Message thread only;
// a piece whose owner may be gone by then checks that itself (a SafePointer, a weak token).
namespace EventLoopTurns
{
constexpr double kTurnBudgetMs = 40.0;

void post(std::function<void()> piece);
// Pieces waiting for a turn (tests).
int pending();
} // namespace EventLoopTurns
