#include <gtest/gtest.h>

#include <string>

#include "helper/app/HelperServer.h"

using TesselMeterHelper::UpdateDocumentInfo;

namespace
{
struct DocumentCase
{
    int timeCodeRateCode;
    const char* startTime;
    int hours, minutes, seconds, frames;
};
} // namespace

// The start time is read at the frame rate of the session's time-code rate; a text that is
// no valid timecode at that rate sends zeros, with the two codes still filled.
TEST(HelperServerDocumentInfo, StartTimeIsReadAtTheSessionsFrameRate)
{
    const DocumentCase cases[] = {
        {4, "01:00:00:00", 1, 0, 0, 0},     // 29.97
        {4, "00:00:00:29", 0, 0, 0, 29},    // highest frame at 29.97
        {4, "00:00:00:30", 0, 0, 0, 0},     // out of range at 29.97
        {5, "00:59:58;02", 0, 59, 58, 2},   // 29.97 drop reads ';'
        {5, "00:59:58:02", 0, 0, 0, 0},     // ... and only ';'
        {3, "23:59:59:24", 23, 59, 59, 24}, // 25
        {9, "00:00:00:47", 0, 0, 0, 47},    // 48 reads with the 48 frame code
        {13, "00:00:01:59", 0, 0, 1, 59},   // 60
        {16, "00:00:00:119", 0, 0, 0, 119}, // 119.88: three frame digits
        {0, "00:00:00:29", 0, 0, 0, 29},    // unknown rate: read as 30
        {20, "00:00:00:29", 0, 0, 0, 29},   // outside the table: read as 30
        {4, "--:--:--:--", -1, -1, -1, -1}, // all unset
        {4, "01:--:00:00", 0, 0, 0, 0},     // some unset
        {4, "", 0, 0, 0, 0},
        {4, "garbage", 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.startTime) + " at code " + std::to_string(c.timeCodeRateCode));
        qv::PTSessionInfo session;
        session.sampleRateCode = 2;
        session.timeCodeRateCode = c.timeCodeRateCode;
        session.startTime = c.startTime;
        UpdateDocumentInfo info;
        HelperServer::fillDocumentInfo(session, info);
        EXPECT_EQ(info.sampleRateCode_, 2u);
        EXPECT_EQ(info.timeCodeRateCode_, uint32_t(c.timeCodeRateCode));
        EXPECT_EQ(info.hours_, c.hours);
        EXPECT_EQ(info.minutes_, c.minutes);
        EXPECT_EQ(info.seconds_, c.seconds);
        EXPECT_EQ(info.frames_, c.frames);
    }
}

TEST(HelperServerDocumentInfo, FrameRateOfEveryTimeCodeRateCode)
{
    const int expected[] = {5, 0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9, 9, 9, 11, 12, 12, 12, 12, 5};
    for (int code = 0; code <= 20; ++code)
        EXPECT_EQ(HelperServer::timecodeFramerateFor(code), expected[code]) << code;
    EXPECT_EQ(HelperServer::timecodeFramerateFor(-1), 5);
}
