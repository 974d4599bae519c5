/*
 * Asks the PTSL client for the session's sample rate and turns it into a code from 1 to 6, rising
 * with the rate, or 0 when there is none to give.
 */
#include "helper/app/GetSessionSampleRate.h"

#include "foundation/Trace.h"
#include "helper/app/PTRequestStatus.h"

int32_t getSessionSampleRate(ptsl::PTSLClient& client)
{
    const auto answer = client.getSessionSampleRate();
    if (!answer)
        return 0;
    // Checked before sampleRate is read, so a rate from an unfinished task is never used.
    if (answer->status != ptsl::TaskStatus::Completed)
    {
        traceIncompleteAnswer("GetSessionSampleRate", *answer);
        return 0;
    }
    switch (answer->sampleRate)
    {
    case 44100:
        return 1;
    case 48000:
        return 2;
    case 88200:
        return 3;
    case 96000:
        return 4;
    case 176400:
        return 5;
    case 192000:
        return 6;
    // A rate outside the list, such as 32000, gives the same 0 as a failed request; only the trace
    // tells them apart.
    default:
        TRACE(kPriority_Medium | kCategory_Scripting, "GetSessionSampleRate unknown sample rate");
        return 0;
    }
}
