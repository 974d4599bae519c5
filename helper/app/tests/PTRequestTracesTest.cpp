/*
 * Checks the text that the request wrappers trace when an answer is missing, failed or unusable.
 * Each test passes a series of calls to traceOf and then searches the returned text for the lines
 * that should and should not be there. The fake's answer is set before each call it is meant for,
 * so one trace covers several cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePTSL.h"
#include "testing/ForkedChild.h"

using testing_support::traceOf;
#include "helper/app/GetSessionSampleRate.h"
#include "helper/app/GetSessionStartTime.h"
#include "helper/app/GetSessionTimeCodeRate.h"
#include "helper/app/GetTrackList.h"

using namespace ptsl;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
TEST(PTRequestTraces, FailuresNameTheRequestAndEveryErrorMessage)
{
    const std::string trace = traceOf(
        []
        {
            FakePTSL fake;
            auto client = fake.makeClient();
            auto failedRate = failed<TimeCodeRateAnswer>("first problem");
            // A second error shows that the wrapper goes through the whole list instead of tracing
            // just the first message.
            failedRate.errors.push_back({"PT_UnknownError", "second problem", false});
            fake.setTimeCodeRate(failedRate);
            getSessionTimeCodeRate(*client);
            StartTimeAnswer pending;
            // InProgress is neither completed nor failed and has a line of its own.
            pending.status = TaskStatus::InProgress;
            fake.setStartTime(pending);
            getSessionStartTime(*client);
            auto rate = completed<SampleRateAnswer>();
            // The request completes, but 0 is no known rate, so the trace names the rate and not a
            // failed request.
            rate.sampleRate = 0;
            fake.setSampleRate(rate);
            getSessionSampleRate(*client);
            fake.setSampleRate(std::nullopt); // no answer: no trace
            getSessionSampleRate(*client);
        });
    EXPECT_THAT(trace, HasSubstr("GetSessionTimeCodeRate Request Failed\n"));
    EXPECT_THAT(trace, HasSubstr("] first problem\n"));
    EXPECT_THAT(trace, HasSubstr("] second problem\n"));
    EXPECT_THAT(trace, HasSubstr("GetSessionStartTime returned an unexpected status\n"));
    EXPECT_THAT(trace, HasSubstr("GetSessionSampleRate unknown sample rate\n"));
    // Covers both sample rate calls: the unknown rate and the missing answer.
    EXPECT_THAT(trace, Not(HasSubstr("GetSessionSampleRate Request Failed")));
}

TEST(PTRequestTraces, TrackListNoAnswerAndBadColour)
{
    const std::string trace = traceOf(
        []
        {
            FakePTSL fake;
            auto client = fake.makeClient();
            // No track list has been set yet, so this call gets no answer.
            getTrackList(*client);
            auto answer = completed<TrackListAnswer>();
            answer.trackList.resize(1);
            // Eight characters without a leading sign; the wrapper expects nine, and the trace
            // repeats the text as received.
            answer.trackList[0].color = "ffbc1e0d";
            fake.setTrackList(answer);
            getTrackList(*client);
            fake.setTrackList(failed<TrackListAnswer>()); // not traced
            getTrackList(*client);
        });
    EXPECT_THAT(trace, HasSubstr("PTSL GetTrackList - error no response received\n"));
    EXPECT_THAT(trace,
                HasSubstr("PTSL GetTrackList - Failed to get color from PT in right format - ffbc1e0d\n"));
    EXPECT_THAT(trace, Not(HasSubstr("Request Failed")));
}
} // namespace
