#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "helper/app/PTScriptThread.h"
#include "helper/ptsl/GrpcPTSLClient.h"
#include "helper/ptsl/StandInPTSLServer.h"
#include "testing/TestSupport.h"

using namespace ptsl;
using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace
{
// Connected plug-in processes as the monitor sees them; remembers, for every polling
// pass, how many requests the stand-in had received when the pass began.
class Presence : public PTScriptThread::ClientPresence
{
public:
    explicit Presence(const StandInPTSLServer& server) : server_(server) {}

    // Called from the monitor's thread. Every call counts as a pass, but only a call with a client
    // connected is recorded as a polling pass. The request count at this point equals the index of
    // the first request the pass can make.
    bool hasConnectedClients() const override
    {
        passes.fetch_add(1);
        if (!connected.load())
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        passStarts_.push_back(server_.receivedRequestCount());
        return true;
    }

    // The polling pass (1-based) in which the request with this index was made.
    int passOfRequest(size_t requestIndex) const
    {
        // The result is the number of polling passes that began with a count not above the index.
        // With starts {1, 1, 2}, request 1 belongs to pass 2: pass 1 began with the same count but
        // made no request. A request made before the first polling pass gives 0.
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::upper_bound(passStarts_.begin(), passStarts_.end(), requestIndex) -
                                passStarts_.begin());
    }
    int pollingPasses() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(passStarts_.size());
    }

    std::atomic<bool> connected{false};
    // Also counts the passes without a client, which lets a test wait for the monitor to go round
    // while it should not be polling.
    mutable std::atomic<int> passes{0};

private:
    const StandInPTSLServer& server_;
    mutable std::mutex mutex_;
    // upper_bound needs this list sorted. It is, as long as the server's request record is not
    // cleared between passes whose requests are to be looked up.
    mutable std::vector<size_t> passStarts_;
};

// The index becomes the last digit of the id, so only a single digit keeps the id's length. Track
// 2 is the muted one.
Track makeTrack(const std::string& name, int32_t index, const std::string& color, int32_t monitoring)
{
    Track t;
    t.name = name;
    t.id = "{00000000-2a000000-d4cbe0df-0000000" + std::to_string(index) + "}";
    t.index = index;
    t.color = color;
    t.trackAttributes.isInputMonitoringOn = monitoring;
    t.trackAttributes.isMuted = index == 2;
    return t;
}

class PTScriptThreadNetTest : public ::testing::Test
{
protected:
    // Port 0 lets the system choose a free port. The resulting address is kept so that a test can
    // stop the server and start it again where the monitor's client still looks for it.
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        ASSERT_TRUE(server_.start("127.0.0.1:0"));
        address_ = server_.address();
        StandInPTSLServer::Session session;
        session.sampleRate = 96000;
        session.timeCodeRate = 4;
        session.startTime = "00:59:57:00.00";
        session.tracks = {makeTrack("Kick", 1, "#ffbc1e0d", TrackAttributeState::SetExplicitly),
                          makeTrack("Snare", 2, "#ff2a2a2a", TrackAttributeState::SetImplicitly)};
        server_.setSession(session);
        server_.setEnumStyle(StandInPTSLServer::EnumStyle::PrefixedNames);
        server_.setReportedVersion(2025, 6);
    }

    // Ends the monitor while the presence and the server it uses still exist.
    void TearDown() override { monitor_.reset(); }

    void startMonitor(std::chrono::milliseconds deadline = 500ms)
    {
        PTScriptThreadSettings settings;
        settings.sleepTimeMs = 5;
        settings.startDelayMs = 0;
        settings.registerDelayMs = 0;
        // The factory lambda captures this copy by value, so the monitor's thread can make clients
        // without reading the fixture's member.
        const std::string address = address_;
        monitor_ = std::make_unique<PTScriptThread>(
            &presence_,
            [address, deadline]
            {
                GrpcPTSLClient::Config config;
                config.address = address;
                config.callDeadline = deadline;
                config.registerDeadline = deadline;
                return std::make_unique<GrpcPTSLClient>(config);
            },
            settings);
        monitor_->start();
    }

    StandInPTSLServer server_;
    std::string address_;
    Presence presence_{server_};
    std::unique_ptr<PTScriptThread> monitor_;
};

TEST_F(PTScriptThreadNetTest, RegistersThenPollsInRhythmOnlyWhileAClientIsConnected)
{
    startMonitor();
    // Twenty passes without a client must lead to the registration and nothing else.
    ASSERT_TRUE(waitUntil([&] { return presence_.passes.load() >= 20; }));
    ASSERT_EQ(server_.receivedRequestCount(), 1u);
    EXPECT_EQ(server_.receivedRequests()[0].command, CommandId::RegisterConnection);

    presence_.connected = true;
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    const auto tracks = monitor_->copyTrackList();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].name, "Kick");
    EXPECT_EQ(tracks[0].colour, "ffbc1e0d");
    EXPECT_EQ(tracks[0].inputMonitoringOn, 1);
    EXPECT_EQ(tracks[1].inputMonitoringOn, 0);
    EXPECT_EQ(tracks[1].muted, 1);
    EXPECT_EQ(tracks[1].id, "{00000000-2a000000-d4cbe0df-00000002}");

    ASSERT_TRUE(waitUntil([&] { return monitor_->takeSessionInfoChanged(); }));
    const auto info = monitor_->copySessionInfo();
    // 96000 Hz has code 4, and time-code setting 4 becomes code 5; the sub-frames of the start
    // time are gone.
    EXPECT_EQ(info.sampleRateCode, 4);
    EXPECT_EQ(info.timeCodeRateCode, 5);
    EXPECT_EQ(info.startTime, "00:59:57:00");

    ASSERT_TRUE(waitUntil([&] { return presence_.pollingPasses() >= 17; }));
    monitor_->stop();
    // stop() may have cut the last pass short, so only the passes before it are compared.
    const int completePasses = presence_.pollingPasses() - 1;
    const auto requests = server_.receivedRequests();
    std::vector<int> trackPasses, sessionPasses;
    // Request 0 is the registration checked above; from here on none may follow, and each request
    // must carry the session id the server gave out.
    for (size_t i = 1; i < requests.size(); ++i)
    {
        ASSERT_NE(requests[i].command, CommandId::RegisterConnection);
        EXPECT_EQ(requests[i].sessionId, "stand-in-session-1");
        const int pass = presence_.passOfRequest(i);
        if (pass > completePasses)
            continue;
        // The time-code rate request stands for the whole session poll, so each poll is counted
        // once.
        if (requests[i].command == CommandId::GetTrackList)
            trackPasses.push_back(pass);
        else if (requests[i].command == CommandId::GetSessionTimeCodeRate)
            sessionPasses.push_back(pass);
    }
    std::vector<int> expectedTracks, expectedSession;
    // With 16 complete passes the track list is due in 2, 5, 8, 11 and 14, and the session in 6,
    // 11 and 16.
    for (int pass = 2; pass <= completePasses; pass += 3)
        expectedTracks.push_back(pass);
    for (int pass = 6; pass <= completePasses; pass += 5)
        expectedSession.push_back(pass);
    EXPECT_EQ(trackPasses, expectedTracks);
    EXPECT_EQ(sessionPasses, expectedSession);
}

TEST_F(PTScriptThreadNetTest, FollowsRenamesAndAnAbsentProTools)
{
    presence_.connected = true;
    startMonitor(300ms);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeSessionInfoChanged(); }));

    // A name and a colour change together in one setSession(), so a single raised flag has to
    // bring both.
    auto session = server_.getSession();
    session.tracks[1].name = "Snare Top";
    session.tracks[0].color = "#ff00ff00";
    server_.setSession(session);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    auto tracks = monitor_->copyTrackList();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].name, "Snare Top");
    EXPECT_EQ(tracks[0].colour, "ff00ff00");

    // Pro Tools gone: empty list and unknown session, each flagged once.
    server_.stop();
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    EXPECT_TRUE(monitor_->copyTrackList().empty());
    // (A poll running across the stop may publish a mix first.)
    qv::PTSessionInfo unknown;
    // Both rate codes are 0 in the unknown state, as in a default object; the start time has to be
    // filled in.
    unknown.startTime = "00:00:00:00";
    EXPECT_TRUE(waitUntil(
        [&] { return monitor_->takeSessionInfoChanged() && monitor_->copySessionInfo() == unknown; }));

    // Back again: the same registration serves, the session returns.
    server_.clearReceivedRequests();
    // The same address as before, because the monitor keeps its registered client and that client
    // knows no other. The long wait below leaves room for gRPC's growing pauses between attempts
    // to reconnect.
    ASSERT_TRUE(server_.start(address_));
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }, 10000ms));
    EXPECT_EQ(monitor_->copyTrackList().size(), 2u);
    EXPECT_EQ(server_.countRequests(CommandId::RegisterConnection), 0u);
}

TEST_F(PTScriptThreadNetTest, RegistrationWaitsForProToolsAndNoSessionGivesEmptyAnswers)
{
    server_.stop();
    auto session = server_.getSession();
    session.open = false;
    server_.setSession(session);
    server_.setErrorShape(StandInPTSLServer::ErrorShape::SingleObject);
    presence_.connected = true;
    startMonitor(200ms);
    // Polling passes go on while the server is away, but without a registration there is nothing
    // to publish.
    ASSERT_TRUE(waitUntil([&] { return presence_.pollingPasses() >= 5; }));
    EXPECT_FALSE(monitor_->takeTracksChanged());

    ASSERT_TRUE(server_.start(address_));
    // The second sample rate request shows that the first session poll has run to its end, so the
    // values read below come after real answers and not from the start-up state.
    ASSERT_TRUE(
        waitUntil([&] { return server_.countRequests(CommandId::GetSessionSampleRate) >= 2; }, 10000ms));
    EXPECT_EQ(server_.countRequests(CommandId::RegisterConnection), 1u);
    EXPECT_TRUE(monitor_->copyTrackList().empty());
    EXPECT_EQ(monitor_->copySessionInfo().startTime, "00:00:00:00");
}

// The deadline of eight seconds and the answer delay of six are both longer than the three seconds
// allowed, so stop() can only meet the bound by ending the call itself.
TEST_F(PTScriptThreadNetTest, StopEndsACallInFlightWithinTheBound)
{
    presence_.connected = true;
    startMonitor(8000ms);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    server_.setAnswerDelay(6000ms);
    // Counted after the delay is set, so a request beyond this number is one whose answer is being
    // held back.
    const size_t before = server_.receivedRequestCount();
    ASSERT_TRUE(waitUntil([&] { return server_.receivedRequestCount() > before; }));
    const auto began = std::chrono::steady_clock::now();
    monitor_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3000ms);
    EXPECT_FALSE(monitor_->isThreadRunning());
}
} // namespace
