/*
 * Runs a HelperServer over real TCP connections, with an in-process PTSL server playing the part
 * of Pro Tools. The fixture loads that server with a two-track session; the helper's monitor reads
 * it through a GrpcPTSLClient, and test clients collect the commands that the helper sends.
 * Results arrive asynchronously, so the tests pump until a condition holds or a timeout passes. A
 * test that wants no session stops the PTSL server before it starts the helper. Quitting is
 * replaced by a counter, so a quit request can be observed without ending the test process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "helper/app/HelperServer.h"
#include "helper/app/tests/HelperTestClient.h"
#include "testing/ForkedChild.h"

using testing_support::traceOf;
#include "helper/ptsl/GrpcPTSLClient.h"
#include "helper/ptsl/StandInPTSLServer.h"
#include "testing/TestSupport.h"

using namespace std::chrono_literals;
using namespace TesselMeterHelper;
using testing_support::pumpUntil;

namespace
{
// The index is appended in decimal to seven zeros, so only a single digit keeps the last group of
// the id at eight characters: index 2 gives "00000002".
ptsl::Track makeTrack(const std::string& name, int32_t index, const std::string& color)
{
    ptsl::Track t;
    t.name = name;
    t.id = "{00000000-2a000000-d4cbe0df-0000000" + std::to_string(index) + "}";
    t.index = index;
    t.color = color;
    t.trackAttributes.isInputMonitoringOn = ptsl::TrackAttributeState::SetExplicitly;
    return t;
}

// Compares in order, so the same tracks in another sequence do not match. The count is checked
// first, which keeps the loop from reading entries beyond those the update holds.
bool hasTracks(const UpdateTrackInfo& info, const std::vector<std::pair<std::string, std::string>>& tracks)
{
    if (info.getNumTracks() != tracks.size())
        return false;
    for (uint32_t i = 0; i < tracks.size(); ++i)
        if (info.name_[i].str() != tracks[i].first || info.colour_[i].str() != tracks[i].second)
            return false;
    return true;
}

class HelperServerNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
        // runs, then with no clients and a null server.
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        // Port 0 lets the system pick a free port; settingsFor asks for the resulting address
        // afterwards.
        ASSERT_TRUE(standIn_.start("127.0.0.1:0"));
        ptsl::StandInPTSLServer::Session session;
        session.sampleRate = 48000;
        session.timeCodeRate = 3; // STCR_Fps2997
        session.startTime = "01:00:00:00.00";
        session.tracks = {makeTrack("Kick", 1, "#ffbc1e0d"), makeTrack("Snare", 2, "#ff2a2a2a")};
        standIn_.setSession(session);
    }

    void TearDown() override
    {
        // Clients go first, while the server they talk to still exists. The server must go before
        // the members are destroyed: in reverse order of declaration quits_ would die ahead of
        // server_, whose quit callback increments it.
        clients_.clear();
        server_.reset();
    }

    // The default of 60 seconds keeps the quit check away from tests that are not about quitting.
    HelperServerSettings settingsFor(int quitCheckSeconds = 60)
    {
        HelperServerSettings settings;
        const std::string address = standIn_.address();
        // The address is captured by value, so the factory needs nothing from the fixture when it
        // is called later. The quit callback below does capture the fixture.
        settings.ptslClientFactory = [address]
        {
            ptsl::GrpcPTSLClient::Config config;
            config.address = address;
            // Short deadlines bound each call, so a stopped PTSL server costs the monitor half a
            // second at most per call.
            config.callDeadline = 500ms;
            config.registerDeadline = 500ms;
            return std::make_unique<ptsl::GrpcPTSLClient>(config);
        };
        settings.monitorSettings.sleepTimeMs = 10;
        settings.monitorSettings.startDelayMs = 0;
        settings.monitorSettings.registerDelayMs = 0;
        settings.quitCheckSeconds = quitCheckSeconds;
        // Probes would add commands to the id sequences and counts that several tests compare
        // exactly.
        settings.sendSystemLatencyCheck = false;
        settings.quit = [this] { ++quits_; };
        return settings;
    }

    // Uses EXPECT because ASSERT needs a function returning void. The returned reference is valid
    // until server_ is reset or replaced.
    HelperServer& startServer(HelperServerSettings settings)
    {
        server_ = std::make_unique<HelperServer>(qv::PTSessionInfo{}, nullptr, std::move(settings));
        EXPECT_TRUE(server_->start());
        return *server_;
    }

    // Needs a started server, since it asks for its port. Earlier references survive a further
    // call, because growing the vector moves only the pointers and not the clients.
    HelperTestClient& connectClient()
    {
        clients_.push_back(std::make_unique<HelperTestClient>());
        EXPECT_TRUE(clients_.back()->connect(server_->getPort()));
        return *clients_.back();
    }

    ptsl::StandInPTSLServer standIn_;
    std::unique_ptr<HelperServer> server_;
    std::vector<std::unique_ptr<HelperTestClient>> clients_;
    // Atomic, so that the quit callback may run on another thread than the test that reads it.
    std::atomic<int> quits_{0};
};
} // namespace

// A client that registers gets the helper's identity, the session and the track list at
// once, then the stand-in's session as soon as the monitor has read it, and later changes.
TEST_F(HelperServerNetTest, RegisteredClientReceivesSessionTracksAndChanges)
{
    auto& server = startServer(settingsFor());
    auto& client = connectClient();
    const auto clientID = DeviceID::createRandom();
    client.sendClientDeviceInfo(clientID, "Sprig Meter", "second");

    // Waits for at least three, as updates from the monitor may already follow the replies. Only
    // the first three ids have a fixed order.
    ASSERT_TRUE(pumpUntil([&] { return client.ids().size() >= 3; }));
    const auto ids = client.ids();
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 3), (std::vector<uint16_t>{2, 5, 7}));
    auto device = client.last<UpdateServerDeviceInfo>();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceID_, server.getDeviceID());
    EXPECT_EQ(device->name_.str(), "Helper");
    EXPECT_EQ(device->deviceType_, 1u);
    const auto registered = server.getRegisteredClients();
    ASSERT_EQ(registered.count(clientID), 1u);
    EXPECT_EQ(registered.at(clientID).name, "Sprig Meter");
    EXPECT_EQ(registered.at(clientID).additionalInfo, "second");

    EXPECT_TRUE(pumpUntil(
        [&]
        {
            // Searches for a matching update, because the list sent at registration may precede
            // the monitor's first read. The colours arrive without the leading "#" that the
            // session gives them.
            return client.last<UpdateTrackInfo>(
                       [](const UpdateTrackInfo& t) {
                           return hasTracks(t, {{"Kick", "ffbc1e0d"}, {"Snare", "ff2a2a2a"}});
                       }) != nullptr;
        }));
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return client.last<UpdateDocumentInfo>(
                       [](const UpdateDocumentInfo& d)
                       {
                           // The session's 48000 arrives as code 2 and its time code rate 3 as
                           // code 4; "01:00:00:00.00" becomes hour 1 with the rest zero.
                           return d.sampleRateCode_ == 2 && d.timeCodeRateCode_ == 4 && d.hours_ == 1 &&
                                  d.minutes_ == 0 && d.seconds_ == 0 && d.frames_ == 0;
                       }) != nullptr;
        }));

    // This is a copy, so the edits take effect only through setSession, which hands over the new
    // name and the new colour together.
    auto session = standIn_.getSession();
    session.tracks[0].name = "Kick In";
    session.tracks[1].color = "#ff00ff00";
    standIn_.setSession(session);
    const auto changed = std::chrono::steady_clock::now();
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return client.last<UpdateTrackInfo>(
                       [](const UpdateTrackInfo& t) {
                           return hasTracks(t, {{"Kick In", "ffbc1e0d"}, {"Snare", "ff00ff00"}});
                       }) != nullptr;
        },
        2s));
    // Stricter than the 2 s timeout above: an update after 1.8 s would end the wait successfully
    // but fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 1500ms);
}

// A repeated identity keeps its first entry; the registry stops growing at its bound; every
// registration still gets the three updates.
TEST_F(HelperServerNetTest, RegistryKeepsFirstEntryAndIsBounded)
{
    standIn_.stop(); // no session changes between the counted replies
    auto& server = startServer(settingsFor());
    auto& client = connectClient();
    const auto first = DeviceID::createRandom();
    // Two registrations share one identity, so there are kMaxRegisteredClients + 7 different ones
    // and seven find no room.
    const size_t registrations = HelperServer::kMaxRegisteredClients + 8;
    // One connection may hold only its share of the server's queue, so the registrations go
    // in batches within that share, each answered before the next is sent.
    constexpr size_t batch = qvr::ClientConnection::kQueueShare / 2;
    // The inner loop advances the counter, so the last batch may be shorter than the others.
    for (size_t sent = 0; sent < registrations;)
    {
        for (size_t n = 0; n < batch && sent < registrations; ++n, ++sent)
        {
            if (sent == 0)
                client.sendClientDeviceInfo(first, "First");
            else if (sent == 1)
                client.sendClientDeviceInfo(first, "Again");
            else
                client.sendClientDeviceInfo(DeviceID::createRandom(), "Many");
        }
        // One command per 60 Hz tick: about 0.15 s a batch, much more in sanitizer builds.
        ASSERT_TRUE(pumpUntil([&] { return client.count<UpdateServerDeviceInfo>() == sent; }, 20s)) << sent;
    }
    // The batches waited only for the device info, the first of the three replies, so the last
    // track lists may still be under way. The document count needs no wait of its own, as that
    // update precedes the track list.
    EXPECT_TRUE(pumpUntil([&] { return client.count<UpdateTrackInfo>() >= registrations; }));
    EXPECT_EQ(client.count<UpdateDocumentInfo>(), registrations);
    const auto registered = server.getRegisteredClients();
    EXPECT_EQ(registered.size(), HelperServer::kMaxRegisteredClients);
    EXPECT_EQ(registered.at(first).name, "First");
}

// Requests with a reply are answered to every connection; the rest get nothing.
TEST_F(HelperServerNetTest, RepliesToRequestsAndIgnoresTheRest)
{
    standIn_.stop(); // no session changes between the counted replies
    startServer(settingsFor());
    auto& client = connectClient();
    auto& other = connectClient();
    QVKCommandFactory factory;
    // These go out ahead of the two requests that are answered, so a reply to one of them would
    // show up in the exact id comparison below.
    for (uint16_t id : {4, 8, 12, 2, 5, 6, 7, 9, 10, 11, 15})
        client.send(factory.createCommand(id));
    auto* probe = new SystemLatencyCheck();
    // Arbitrary values that the response must carry back unchanged.
    probe->counter_ = 9;
    probe->timeMs_ = 1234567;
    client.send(probe);
    client.send(new GetDeviceInfo());

    ASSERT_TRUE(pumpUntil([&] { return client.count<UpdateServerDeviceInfo>() == 1; }));
    EXPECT_EQ(client.ids(), (std::vector<uint16_t>{14, 2}));
    auto response = client.last<SystemLatencyCheckResponse>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->counter_, 9u);
    EXPECT_EQ(response->timeMs_, 1234567u);
    // This client sent nothing and still gets both replies. Its connection may lag behind the
    // first one, hence a separate wait.
    EXPECT_TRUE(pumpUntil([&] { return other.ids() == std::vector<uint16_t>{14, 2}; }));
}

TEST_F(HelperServerNetTest, QuitsOnlyWhenNoClientIsConnected)
{
    startServer(settingsFor(1));
    auto& client = connectClient();
    // Two quit periods with a client: no quit.
    EXPECT_FALSE(pumpUntil([&] { return quits_.load() > 0; }, 2500ms));
    client.sendClientDeviceInfo(DeviceID::createRandom());
    // Without this wait the client could close before it was registered, and the empty registry at
    // the end would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return server_->getRegisteredClients().size() == 1; }));

    client.close();
    ASSERT_TRUE(pumpUntil([&] { return quits_.load() > 0; }, 3000ms));
    // Checked right after the first quit, so the entry must be gone by the time quit is called.
    EXPECT_TRUE(server_->getRegisteredClients().empty());
}

TEST_F(HelperServerNetTest, QuitTimeZeroChecksOnEveryTick)
{
    startServer(settingsFor(0));
    // Three calls show that the check repeats; it goes on after a quit because the callback only
    // counts.
    EXPECT_TRUE(pumpUntil([&] { return quits_.load() >= 3; }, 1000ms));
}

TEST_F(HelperServerNetTest, LatencyProbesGoOutOnceASecondWhenEnabled)
{
    auto settings = settingsFor();
    settings.sendSystemLatencyCheck = true;
    auto& server = startServer(settings);
    // The first probe goes out on the first tick, also without a client.
    EXPECT_TRUE(pumpUntil([&] { return server.getProbeCounter() >= 1; }, 500ms));
    auto& client = connectClient();
    ASSERT_TRUE(pumpUntil([&] { return client.count<SystemLatencyCheck>() >= 1; }, 2500ms));
    // The first probe was sent before this client connected, so the one it received is at least
    // the second.
    EXPECT_GE(server.getProbeCounter(), 2u);
}

// A server that cannot start has no TCP server, no monitor and no timer: it never quits by
// itself, which is why the application ends at once in that case.
TEST_F(HelperServerNetTest, FailedStartLeavesNothingRunning)
{
    // With a quit time of zero a running timer would call quit on every tick, so the 300 ms
    // without a quit at the end is a real test for a leftover timer.
    auto settings = settingsFor(0);
    settings.address = "no.such.address";
    server_ = std::make_unique<HelperServer>(qv::PTSessionInfo{}, nullptr, settings);
    EXPECT_FALSE(server_->start());
    EXPECT_FALSE(server_->isServing());
    EXPECT_FALSE(server_->isTimerRunning());
    EXPECT_FALSE(server_->isMonitorRunning());
    EXPECT_FALSE(server_->hasConnectedClients());
    EXPECT_FALSE(pumpUntil([&] { return quits_.load() > 0; }, 300ms));

#if !defined(__SANITIZE_THREAD__) // no fork of a threaded process under ThreadSanitizer
    // The same failure is repeated in a forked child, whose trace is collected as text. Settings
    // are captured by value, so the child builds its server from its own copy.
    const std::string trace = traceOf(
        [settings]
        {
            HelperServer failing(qv::PTSessionInfo{}, nullptr, settings);
            failing.start();
        });
    EXPECT_NE(trace.find("HelperServer::start - failed to start server!"), std::string::npos) << trace;
    // The absence of this line shows that start did not run on to its end after the failure.
    EXPECT_EQ(trace.find("HelperServer::start - done"), std::string::npos) << trace;
#endif
}

// Pro Tools absent: the helper serves on, with empty track lists and unknown session codes.
TEST_F(HelperServerNetTest, WithoutProToolsClientsGetEmptyTrackLists)
{
    standIn_.stop();
    startServer(settingsFor());
    auto& client = connectClient();
    client.sendClientDeviceInfo(DeviceID::createRandom());
    ASSERT_TRUE(pumpUntil([&] { return client.count<UpdateTrackInfo>() == 1; }));
    EXPECT_EQ(client.last<UpdateTrackInfo>()->getNumTracks(), 0u);
    // Read without a wait or null check, relying on the document info arriving before the track
    // list awaited above.
    EXPECT_EQ(client.last<UpdateDocumentInfo>()->sampleRateCode_, 0u);
    // Failed calls to the PTSL server must not end the monitor.
    EXPECT_TRUE(server_->isMonitorRunning());
    EXPECT_TRUE(server_->isServing());
}
