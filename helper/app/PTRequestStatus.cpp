/*
 * Writes to the trace how a request fell short. Callers must rule out Completed first, as it would
 * be traced as an unexpected status.
 */
#include "helper/app/PTRequestStatus.h"

#include "foundation/Trace.h"

void traceIncompleteAnswer(const char* requestName, const ptsl::Answer& answer)
{
    constexpr auto word = kPriority_Medium | kCategory_Scripting;
    if (answer.status != ptsl::TaskStatus::Failed)
    {
        TRACE(word, "%s returned an unexpected status", requestName);
        return;
    }
    TRACE(word, "%s Request Failed", requestName);
    for (const auto& error : answer.errors)
        TRACE(word, "%s", error.message.c_str());
}
