/*
 * Passes on the session start from the client's answer as unparsed text; a missing or uncompleted
 * answer gives midnight, so callers need no error path.
 */
#include "helper/app/GetSessionStartTime.h"

#include "helper/app/PTRequestStatus.h"

std::string getSessionStartTime(ptsl::PTSLClient& client)
{
    static const std::string fallback = "00:00:00:00";
    const auto answer = client.getSessionStartTime();
    if (!answer)
        return fallback;
    if (answer->status != ptsl::TaskStatus::Completed)
    {
        traceIncompleteAnswer("GetSessionStartTime", *answer);
        return fallback;
    }
    return answer->sessionStartTime;
}
