/*
 * Turns the zero-based rate setting of a completed answer into a one-based code, leaving 0 free to
 * mean unknown.
 */
#include "helper/app/GetSessionTimeCodeRate.h"

#include "helper/app/PTRequestStatus.h"

int32_t getSessionTimeCodeRate(ptsl::PTSLClient& client)
{
    const auto answer = client.getSessionTimeCodeRate();
    if (!answer)
        return 0;
    if (answer->status != ptsl::TaskStatus::Completed)
    {
        traceIncompleteAnswer("GetSessionTimeCodeRate", *answer);
        return 0;
    }
    const int32_t setting = answer->currentSetting;
    // Setting 0 gives 1; a setting of -1 or kTimeCodeRateCount gives 0.
    return setting >= 0 && setting < ptsl::kTimeCodeRateCount ? setting + 1 : 0;
}
