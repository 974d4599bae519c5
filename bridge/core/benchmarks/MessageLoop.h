#pragma once

// JUCE's message loop as an application runs it, for a while: it sleeps until a message or
// timer comes (runDispatchLoopUntil would poll every millisecond, and stopDispatchLoop would
// end the loop for the rest of the process).

#include <chrono>

#include <juce_events/juce_events.h>

namespace juce
{
// The platform step of MessageManager::runDispatchLoop (defined with the Linux message queue).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace bench
{
// Runs until the time is up; the manager's 20 ms timer wakes the loop at least that often.
inline void runMessageLoopFor(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
        juce::dispatchNextMessageOnSystemQueue(false);
}
} // namespace bench
