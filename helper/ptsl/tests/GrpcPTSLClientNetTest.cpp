#include <gtest/gtest.h>

#include <thread>

#include "helper/ptsl/GrpcPTSLClient.h"
#include "helper/ptsl/PTSLJson.h"
#include "helper/ptsl/StandInPTSLServer.h"
#include "testing/TestSupport.h"

using namespace ptsl;
using namespace std::chrono_literals;

namespace
{
// The flags follow from the index, so that the two sample tracks differ in each of them: track 1
// is armed and soloed, track 2 is muted and safe from both. A decoder that took solo for mute
// would be caught. The index must be a single digit to keep the last id group at eight characters.
Track makeTrack(const std::string& name, int32_t index, const std::string& color, int32_t monitoring)
{
    Track track;
    track.name = name;
    track.id = "{00000000-2a000000-d4cbe0df-0000000" + std::to_string(index) + "}";
    track.index = index;
    track.color = color;
    track.trackAttributes.isRecordEnabled = index % 2 == 1;
    track.trackAttributes.isRecordEnabledSafe = index == 2;
    track.trackAttributes.isInputMonitoringOn = monitoring;
    track.trackAttributes.isSoloed = index == 1;
    track.trackAttributes.isSoloedSafe = index == 2;
    track.trackAttributes.isMuted = index == 2;
    return track;
}

// Rate, time code and start time all differ from the defaults of Session, so reading them back
// shows that the scripted session was served. The quotes in the second track name put JSON
// escaping to the test.
StandInPTSLServer::Session sampleSession()
{
    StandInPTSLServer::Session session;
    session.sampleRate = 96000;
    session.timeCodeRate = 4; // STCR_Fps2997Drop
    session.startTime = "00:59:57:00.00";
    session.tracks = {makeTrack("Kick", 1, "#ffbc1e0d", TrackAttributeState::SetExplicitly),
                      makeTrack("Snare \"top\"", 2, "#ff2a2a2a", TrackAttributeState::SetImplicitly)};
    return session;
}

// GoogleTest builds a new fixture for each test, so styles, delays, scripted answers and recorded
// requests do not carry over from one test to the next.
class GrpcPTSLClientNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp at once and the test body does not run, so no server is
        // started outside the test network.
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        ASSERT_TRUE(server_.start("127.0.0.1:0"));
        server_.setSession(sampleSession());
    }

    // Call it once the server has started, since the port is only known then. One deadline serves
    // both registration and later calls; tests that expect no answer pass a short one.
    GrpcPTSLClient::Config config(std::chrono::milliseconds deadline = 3000ms) const
    {
        GrpcPTSLClient::Config c;
        c.address = server_.address();
        c.callDeadline = deadline;
        c.registerDeadline = deadline;
        return c;
    }

    StandInPTSLServer server_;
};

// Makes exactly four calls in a fixed order, which the registration test counts on. A failed
// ASSERT returns from this helper only; the calling test goes on.
void expectSampleSession(GrpcPTSLClient& client)
{
    const auto rate = client.getSessionTimeCodeRate();
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->status, TaskStatus::Completed);
    EXPECT_EQ(rate->currentSetting, 4);

    const auto start = client.getSessionStartTime();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, TaskStatus::Completed);
    EXPECT_EQ(start->sessionStartTime, "00:59:57:00.00");

    const auto sampleRate = client.getSessionSampleRate();
    ASSERT_TRUE(sampleRate);
    EXPECT_EQ(sampleRate->status, TaskStatus::Completed);
    EXPECT_EQ(sampleRate->sampleRate, 96000);

    const auto tracks = client.getTrackList();
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->status, TaskStatus::Completed);
    // The size is checked first because the loop below indexes the received list by the expected
    // one.
    ASSERT_EQ(tracks->trackList.size(), 2u);
    const auto expected = sampleSession().tracks;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& got = tracks->trackList[i];
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.id, expected[i].id);
        EXPECT_EQ(got.index, expected[i].index);
        EXPECT_EQ(got.color, expected[i].color);
        EXPECT_EQ(got.trackAttributes.isRecordEnabled, expected[i].trackAttributes.isRecordEnabled);
        EXPECT_EQ(got.trackAttributes.isRecordEnabledSafe, expected[i].trackAttributes.isRecordEnabledSafe);
        EXPECT_EQ(got.trackAttributes.isInputMonitoringOn, expected[i].trackAttributes.isInputMonitoringOn);
        EXPECT_EQ(got.trackAttributes.isSoloed, expected[i].trackAttributes.isSoloed);
        EXPECT_EQ(got.trackAttributes.isSoloedSafe, expected[i].trackAttributes.isSoloedSafe);
        EXPECT_EQ(got.trackAttributes.isMuted, expected[i].trackAttributes.isMuted);
    }
}

// One registration and the four calls of expectSampleSession make five requests. Only the first
// goes out without a session id, as the id comes with its answer.
TEST_F(GrpcPTSLClientNetTest, RegistersAndCarriesTheSessionIdInEveryLaterRequest)
{
    GrpcPTSLClient client(config());
    const auto registered = client.registerConnection("OVKA", "Tessel Meter Helper");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->status, TaskStatus::Completed);
    ASSERT_FALSE(registered->sessionId.empty());
    expectSampleSession(client);

    const auto requests = server_.receivedRequests();
    ASSERT_EQ(requests.size(), 5u);
    const int32_t expectedCommands[] = {CommandId::RegisterConnection, CommandId::GetSessionTimeCodeRate,
                                        CommandId::GetSessionStartTime, CommandId::GetSessionSampleRate,
                                        CommandId::GetTrackList};
    for (size_t i = 0; i < requests.size(); ++i)
    {
        EXPECT_EQ(requests[i].command, expectedCommands[i]);
        EXPECT_EQ(requests[i].version, 5);
        EXPECT_EQ(requests[i].sessionId, i == 0 ? std::string() : registered->sessionId);
    }
    EXPECT_EQ(requests[0].body, R"({"company_name":"OVKA","application_name":"Tessel Meter Helper"})");
    // Commands without parameters carry an empty body, not an empty JSON object.
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[4].body, json::getTrackListBody());
}

// Pro Tools releases write enums differently; the answers must read the same.
TEST_F(GrpcPTSLClientNetTest, ReadsEveryReleaseStyle)
{
    using Style = StandInPTSLServer::EnumStyle;
    struct Case
    {
        Style style;
        int32_t version;
        int32_t minor;
    };
    // Style and version belong together because a bare number does not tell its numbering: time
    // code rate 4 travels as 4 in the 2024 numbering and as 5 in the shifted one. Minor 10 also
    // checks that it counts as later than 6.
    const Case cases[] = {{Style::Names, 5, 0},
                          {Style::PrefixedNames, 2025, 6},
                          {Style::Numbers, 5, 0},
                          {Style::ShiftedNumbers, 2025, 10},
                          {Style::NumericStrings, 4, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.style));
        server_.setEnumStyle(c.style);
        server_.setReportedVersion(c.version, c.minor);
        // A new client for each style, so that nothing learnt from the previous version can help
        // it.
        GrpcPTSLClient client(config());
        ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));
        expectSampleSession(client);
    }
}

TEST_F(GrpcPTSLClientNetTest, FailedAnswersCarryTheirErrorsInBothShapes)
{
    for (const auto shape :
         {StandInPTSLServer::ErrorShape::ErrorList, StandInPTSLServer::ErrorShape::SingleObject})
    {
        server_.setErrorShape(shape);
        // Only the open flag changes. The tracks stay in the session, so the empty list expected
        // below shows that a closed session gives none of them away.
        auto session = sampleSession();
        session.open = false;
        server_.setSession(session);
        GrpcPTSLClient client(config());
        ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));

        const auto rate = client.getSessionSampleRate();
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->status, TaskStatus::Failed);
        ASSERT_EQ(rate->errors.size(), 1u);
        EXPECT_EQ(rate->errors[0].type, "PT_NoOpenedSession");
        EXPECT_EQ(rate->errors[0].message, "No open session");
        // A failed answer leaves the value at zero, so callers must look at the status before
        // using it.
        EXPECT_EQ(rate->sampleRate, 0);

        const auto tracks = client.getTrackList();
        ASSERT_TRUE(tracks);
        EXPECT_EQ(tracks->status, TaskStatus::Failed);
        EXPECT_TRUE(tracks->trackList.empty());
    }
}

// The refusal arrives as an answer with status Failed, not as an empty optional, and the server
// still records the request.
TEST_F(GrpcPTSLClientNetTest, UnregisteredRequestsAreRefused)
{
    GrpcPTSLClient client(config());
    const auto tracks = client.getTrackList();
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->status, TaskStatus::Failed);
    EXPECT_EQ(server_.receivedRequests().at(0).sessionId, "");
}

TEST_F(GrpcPTSLClientNetTest, UnreadableBodyIsReportedAsABadResponse)
{
    // The server claims success but the JSON breaks off in the middle, so the client has to
    // replace the status itself. Only this command is scripted; registration is answered as usual.
    server_.scriptAnswer(CommandId::GetTrackList, {TaskStatus::Completed, "{\"track_list\":[{\"name\":", ""});
    GrpcPTSLClient client(config());
    ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));
    const auto tracks = client.getTrackList();
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->status, TaskStatus::CompletedWithBadResponse);
    EXPECT_TRUE(tracks->trackList.empty());
}

// The client opens with version 5, which is below the minimum of 2026. The version query is still
// answered, the client takes 2026.4 from it and registers again, and the caller sees only the
// completed registration.
TEST_F(GrpcPTSLClientNetTest, LearnsTheVersionOfAReleaseThatRefusesOurs)
{
    server_.setReportedVersion(2026, 4);
    server_.setMinimumRequestVersion(2026);
    GrpcPTSLClient client(config());
    const auto registered = client.registerConnection("OVKA", "Tessel Meter Helper");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->status, TaskStatus::Completed);
    const auto rate = client.getSessionTimeCodeRate();
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->currentSetting, 4);

    const auto requests = server_.receivedRequests();
    ASSERT_EQ(requests.size(), 4u); // refused registration, version query, registration, rate
    EXPECT_EQ(requests[0].version, 5);
    EXPECT_EQ(requests[1].command, CommandId::GetPTSLVersion);
    EXPECT_EQ(requests[2].version, 2026);
    EXPECT_EQ(requests[2].versionMinor, 4);
    EXPECT_EQ(requests[3].version, 2026);
}

TEST_F(GrpcPTSLClientNetTest, NoAnswerWhileTheServerIsDownAndAgainOnceItIsBack)
{
    GrpcPTSLClient client(config(300ms));
    ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));
    // Read before the stop so that the server can return on the same port, the one the first
    // client keeps calling.
    const std::string address = server_.address();
    server_.stop();

    EXPECT_FALSE(client.getSessionTimeCodeRate());
    EXPECT_FALSE(client.getSessionStartTime());
    EXPECT_FALSE(client.getSessionSampleRate());
    EXPECT_FALSE(client.getTrackList());
    GrpcPTSLClient fresh(config(300ms));
    EXPECT_FALSE(fresh.registerConnection("OVKA", "Tessel Meter Helper"));

    // The channel's reconnect back-off is short, so a returning Pro Tools is seen quickly.
    ASSERT_TRUE(server_.start(address));
    // Any answer will do here, whatever its status: the test is about the connection coming back,
    // not about the session.
    EXPECT_TRUE(
        testing_support::waitUntil([&] { return client.getSessionSampleRate().has_value(); }, 5000ms));
}

TEST_F(GrpcPTSLClientNetTest, DeadlineEndsASlowCall)
{
    GrpcPTSLClient client(config(200ms));
    ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));
    // Set after registering, or the registration itself would run past the 200 ms deadline. The
    // answer would take 3000 ms, so ending within 2000 ms shows that the deadline cut the call
    // short.
    server_.setAnswerDelay(3000ms);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.getTrackList());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2000ms);
}

// The 4000 ms delay and the 5000 ms deadline both lie beyond the 3000 ms limit, so only cancel()
// can end the call in time.
TEST_F(GrpcPTSLClientNetTest, CancelEndsACallInProgressAndEveryLaterOne)
{
    GrpcPTSLClient client(config(5000ms));
    ASSERT_TRUE(client.registerConnection("OVKA", "Tessel Meter Helper"));
    server_.setAnswerDelay(4000ms);
    const auto began = std::chrono::steady_clock::now();
    // Waits for the second request, after the registration, so that the call has reached the
    // server when it is cancelled.
    std::thread canceller(
        [&]
        {
            testing_support::waitUntil([&] { return server_.receivedRequestCount() == 2; }, 2000ms);
            client.cancel();
        });
    EXPECT_FALSE(client.getTrackList());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3000ms);
    EXPECT_FALSE(client.getSessionSampleRate());
    // Still two: the call made after cancel() ended without reaching the server.
    EXPECT_EQ(server_.receivedRequestCount(), 2u);
}
} // namespace

namespace
{
// A proxy named in the environment must not carry calls meant for the local Pro Tools.
TEST_F(GrpcPTSLClientNetTest, IgnoresProxySettingsFromTheEnvironment)
{
    const char* names[] = {"grpc_proxy", "https_proxy", "http_proxy"};
    for (const char* name : names)
        setenv(name, "http://127.0.0.1:1", 1); // nothing listens there
    GrpcPTSLClient client(config());
    const auto registered = client.registerConnection("OVKA", "Tessel Meter Helper");
    // Cleared before the assertions, because a failing ASSERT_TRUE returns at once and would leave
    // the proxies set for later tests in this process.
    for (const char* name : names)
        unsetenv(name);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->status, TaskStatus::Completed);
}
} // namespace
