/*
 * Answers whether the caller may touch message-thread state, and ends the process with a traced
 * and printed location when a check fails.
 */
#include "foundation/ThreadChecks.h"

#include <cstdio>
#include <cstdlib>

#include <juce_events/juce_events.h>

#include "foundation/Trace.h"

namespace qvr
{
bool isMessageThreadOrHoldsItsLock()
{
    // Asking must not create the manager as a side effect; null counts as allowed.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager();
}

void reportWrongThread(const char* file, int line, const char* function, const char* expected)
{
    TRACE(kPriority_Always | kCategory_Basic, "%s - called off %s (%s:%d)", function, expected, file, line);
    // abort() runs no normal shutdown, so the trace line must be written first.
    Singleton<Trace>::getInstance()->waitUntilWritten();
    std::fprintf(stderr, "%s:%d: %s called off %s\n", file, line, function, expected);
    std::fflush(stderr);
    std::abort();
}
} // namespace qvr
