/*
 * Checks how four request wrappers turn raw answers into the values the helper works with. Each
 * test puts an answer into the fake, calls the wrapper through the shared client and compares the
 * result. Besides the normal mapping, the tests cover the fallback for a failed or missing answer:
 * code 0, a zero start time or an empty track list.
 */
#include <gtest/gtest.h>

#include "FakePTSL.h"
#include "helper/app/GetSessionSampleRate.h"
#include "helper/app/GetSessionStartTime.h"
#include "helper/app/GetSessionTimeCodeRate.h"
#include "helper/app/GetTrackList.h"

using namespace ptsl;

namespace
{
// client_ is made from fake_ in its own initialiser, so fake_ has to be declared first; it is then
// also destroyed last.
class PTRequestWrappers : public ::testing::Test
{
protected:
    FakePTSL fake_;
    std::unique_ptr<PTSLClient> client_ = fake_.makeClient();
};

TEST_F(PTRequestWrappers, SampleRateCodes)
{
    // The six known rates get the codes 1 to 6 in rising order. 0 and 32000 are not in the table
    // and give 0, the same code as a failed or missing answer.
    const std::pair<int32_t, int32_t> rates[] = {{44100, 1},  {48000, 2},  {88200, 3}, {96000, 4},
                                                 {176400, 5}, {192000, 6}, {0, 0},     {32000, 0}};
    for (const auto& [hertz, code] : rates)
    {
        auto answer = completed<SampleRateAnswer>();
        answer.sampleRate = hertz;
        fake_.setSampleRate(answer);
        EXPECT_EQ(getSessionSampleRate(*client_), code) << hertz;
    }
    fake_.setSampleRate(failed<SampleRateAnswer>());
    EXPECT_EQ(getSessionSampleRate(*client_), 0);
    fake_.setSampleRate(std::nullopt);
    EXPECT_EQ(getSessionSampleRate(*client_), 0);
}

// Adding one keeps 0 free for "unknown": setting 0 gives 1 and setting 18 gives 19. Setting 19 is
// already outside the range and gives 0, not 20.
TEST_F(PTRequestWrappers, TimeCodeRateCodeIsTheRatePlusOne)
{
    const std::pair<int32_t, int32_t> rates[] = {{0, 1}, {4, 5}, {18, 19}, {19, 0}, {kUnknownEnum, 0}};
    for (const auto& [setting, code] : rates)
    {
        auto answer = completed<TimeCodeRateAnswer>();
        answer.currentSetting = setting;
        fake_.setTimeCodeRate(answer);
        EXPECT_EQ(getSessionTimeCodeRate(*client_), code) << setting;
    }
    for (const int32_t status :
         {TaskStatus::Failed, TaskStatus::InProgress, TaskStatus::CompletedWithBadResponse})
    {
        // The setting is a valid one that would give code 3 in a completed answer, so the 0
        // expected below shows that the status decides first.
        TimeCodeRateAnswer answer;
        answer.status = status;
        answer.currentSetting = 2;
        fake_.setTimeCodeRate(answer);
        EXPECT_EQ(getSessionTimeCodeRate(*client_), 0) << status;
    }
    fake_.setTimeCodeRate(std::nullopt);
    EXPECT_EQ(getSessionTimeCodeRate(*client_), 0);
}

// The wrapper leaves a completed text alone, even with sub-frames or when empty; cutting the
// sub-frames off happens later, in the monitor. Only a failed or missing answer is replaced by
// zeros.
TEST_F(PTRequestWrappers, StartTimeAsReceivedOrZeroWhenNotCompleted)
{
    for (const char* text : {"01:58:00:00.00", "00:57:03:16", ""})
    {
        auto answer = completed<StartTimeAnswer>();
        answer.sessionStartTime = text;
        fake_.setStartTime(answer);
        EXPECT_EQ(getSessionStartTime(*client_), text);
    }
    fake_.setStartTime(failed<StartTimeAnswer>());
    EXPECT_EQ(getSessionStartTime(*client_), "00:00:00:00");
    fake_.setStartTime(std::nullopt);
    EXPECT_EQ(getSessionStartTime(*client_), "00:00:00:00");
}

TEST_F(PTRequestWrappers, TrackFieldsColoursAndMonitoring)
{
    struct Case
    {
        // `color` is the text in the answer and `colour` the text the wrapper has to return for
        // it.
        const char* color;
        int32_t monitoring;
        const char* colour;
        uint8_t monitoringOn;
    };
    // A colour is accepted by its length of nine characters; the first is dropped whatever it is,
    // so "xAABBCCDD" gives "AABBCCDD". Eight, eleven or no characters give the default "ff0000ff".
    // Input monitoring counts as on for SetExplicitly alone, not for the implicit or the combined
    // state.
    const Case cases[] = {
        {"#ffbc1e0d", TrackAttributeState::SetExplicitly, "ffbc1e0d", 1},
        {"#ff2a2a2a", TrackAttributeState::SetImplicitly, "ff2a2a2a", 0},
        {"xAABBCCDD", TrackAttributeState::SetExplicitlyAndImplicitly, "AABBCCDD", 0},
        {"ffbc1e0d", TrackAttributeState::None, "ff0000ff", 0},
        {"", kUnknownEnum, "ff0000ff", 0},
        {"#ffbc1e0d00", TrackAttributeState::SetExplicitly, "ff0000ff", 1},
    };
    auto answer = completed<TrackListAnswer>();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        Track track;
        track.name = "Track " + std::to_string(i);
        track.id = "{id-" + std::to_string(i) + "}";
        track.index = static_cast<int32_t>(i + 1);
        track.color = cases[i].color;
        track.trackAttributes.isInputMonitoringOn = cases[i].monitoring;
        // Each of the first five tracks has a different one of these flags set, so two flags
        // swapped in the wrapper would show up as wrong values in two tracks.
        track.trackAttributes.isRecordEnabled = i == 0;
        track.trackAttributes.isRecordEnabledSafe = i == 1;
        track.trackAttributes.isSoloed = i == 2;
        track.trackAttributes.isSoloedSafe = i == 3;
        track.trackAttributes.isMuted = i == 4;
        answer.trackList.push_back(track);
    }
    fake_.setTrackList(answer);
    const auto tracks = getTrackList(*client_);
    // Has to be an ASSERT, because the loop below uses the index of a returned track to read
    // cases.
    ASSERT_EQ(tracks.size(), std::size(cases));
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracks[i].name, "Track " + std::to_string(i));
        EXPECT_EQ(tracks[i].id, "{id-" + std::to_string(i) + "}");
        EXPECT_EQ(tracks[i].index, static_cast<int32_t>(i + 1));
        EXPECT_EQ(tracks[i].colour, cases[i].colour);
        EXPECT_EQ(tracks[i].inputMonitoringOn, cases[i].monitoringOn);
        EXPECT_EQ(tracks[i].recordEnabled, i == 0 ? 1 : 0);
        EXPECT_EQ(tracks[i].recordSafe, i == 1 ? 1 : 0);
        EXPECT_EQ(tracks[i].soloed, i == 2 ? 1 : 0);
        EXPECT_EQ(tracks[i].soloSafe, i == 3 ? 1 : 0);
        EXPECT_EQ(tracks[i].muted, i == 4 ? 1 : 0);
    }
}

TEST_F(PTRequestWrappers, TrackListIsEmptyWhenNotCompleted)
{
    auto answer = failed<TrackListAnswer>();
    answer.trackList.resize(3); // whatever came with a failure is not the session's list
    fake_.setTrackList(answer);
    EXPECT_TRUE(getTrackList(*client_).empty());
    // The three tracks are still in the answer; a status that is neither completed nor failed has
    // to hide them as well.
    answer.status = TaskStatus::WaitingForUserInput;
    fake_.setTrackList(answer);
    EXPECT_TRUE(getTrackList(*client_).empty());
    fake_.setTrackList(std::nullopt);
    EXPECT_TRUE(getTrackList(*client_).empty());
}
} // namespace
