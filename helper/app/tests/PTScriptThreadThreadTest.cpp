/*
 * Checks the monitor thread against an in-process fake: its polling rhythm, registration,
 * publishing, stopping and start-up options. A test sets the fake's answers, starts the monitor
 * and waits on counters or change flags instead of fixed times. The monitor publishes copies of
 * the track list and the session info, and each has a flag that is cleared by taking it. Where
 * passes are compared, the monitor is stopped first, so the record no longer grows.
 */
#include <gtest/gtest.h>

#include <set>

#include "FakePTSL.h"
#include "foundation/StartupOptions.h"
#include "helper/app/PTScriptThread.h"
#include "testing/TestSupport.h"

using namespace ptsl;
using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace
{
// No waits at all, so passes follow each other as fast as the thread can run. The two poll
// switches are left as they are.
PTScriptThreadSettings fastSettings()
{
    PTScriptThreadSettings s;
    s.sleepTimeMs = 0;
    s.startDelayMs = 0;
    s.registerDelayMs = 0;
    return s;
}

// Attributes keep their defaults; a test that needs one sets it on the result.
Track track(const std::string& name, int32_t index, const std::string& color)
{
    Track t;
    t.name = name;
    t.id = "{" + name + "}";
    t.index = index;
    t.color = color;
    return t;
}

class PTScriptThreadTest : public ::testing::Test
{
protected:
    void startMonitor(PTScriptThreadSettings settings = fastSettings())
    {
        // The monitor calls the factory on its own, again after a failed registration, so fake_
        // has to outlive it; the member order and TearDown() see to that.
        monitor_ = std::make_unique<PTScriptThread>(
            &fake_.presence, [this] { return fake_.makeClient(); }, settings);
        monitor_->start();
    }

    void TearDown() override { monitor_.reset(); }

    // The fake takes the answers in another order than this method's parameters: time-code rate,
    // start time, sample rate. All three are replaced in one call.
    void setSession(int32_t sampleRate, int32_t timeCodeRate, const std::string& startTime)
    {
        auto sr = completed<SampleRateAnswer>();
        sr.sampleRate = sampleRate;
        auto tc = completed<TimeCodeRateAnswer>();
        tc.currentSetting = timeCodeRate;
        auto st = completed<StartTimeAnswer>();
        st.sessionStartTime = startTime;
        fake_.setSessionAnswers(tc, st, sr);
    }

    void setTracks(const std::vector<Track>& tracks)
    {
        auto answer = completed<TrackListAnswer>();
        answer.trackList = tracks;
        fake_.setTrackList(answer);
    }

    // Waits until the monitor has made `more` further calls of this command.
    bool waitForMoreCalls(int32_t command, size_t more)
    {
        // The target is relative to the calls made so far, so calls from earlier steps of a test
        // do not satisfy the wait.
        const size_t target = fake_.countCalls(command) + more;
        return waitUntil([&] { return fake_.countCalls(command) >= target; }, 5000ms);
    }

    FakePTSL fake_;
    std::unique_ptr<PTScriptThread> monitor_;
};

// Passes without a connected client neither poll nor count; polling passes read the track
// list in the 2nd and every 3rd pass after, the session in the 6th and every 5th after.
TEST_F(PTScriptThreadTest, PollsOnlyWithAClientAndInItsOwnRhythm)
{
    setSession(48000, 3, "01:00:00:00.00");
    setTracks({track("Kick", 1, "#ffbc1e0d")});
    startMonitor();

    // Forty passes without a client would be enough for many polls if the monitor did not hold
    // back.
    ASSERT_TRUE(waitUntil([&] { return fake_.presence.passes.load() >= 40; }));
    EXPECT_EQ(fake_.calls().size(), 1u); // the registration only
    EXPECT_EQ(fake_.countCalls(CommandId::RegisterConnection), 1u);

    fake_.presence.connected = true;
    ASSERT_TRUE(waitUntil([&] { return fake_.presence.pollingPasses.load() >= 9; }));
    fake_.presence.connected = false; // a pause keeps the counters where they are
    // Thirty idle passes are forced into the middle of the rhythm. If they moved a counter, the
    // polls after the pause would fall into other passes than expected below.
    const int passesAtPause = fake_.presence.passes.load();
    ASSERT_TRUE(waitUntil([&] { return fake_.presence.passes.load() >= passesAtPause + 30; }));
    fake_.presence.connected = true;
    ASSERT_TRUE(waitUntil([&] { return fake_.presence.pollingPasses.load() >= 24; }));
    monitor_->stop();
    // The last pass may have been interrupted by stop(), so the comparison ends one earlier.
    const int completePasses = fake_.presence.pollingPasses.load() - 1;

    std::set<int> trackPasses, sessionPasses;
    // Keeps the order of the session requests, which the set of passes cannot show.
    std::vector<int32_t> sessionOrder;
    for (const auto& call : fake_.calls())
    {
        if (call.command == CommandId::GetTrackList)
            trackPasses.insert(call.pollingPass);
        else if (call.command != CommandId::RegisterConnection)
        {
            sessionPasses.insert(call.pollingPass);
            sessionOrder.push_back(call.command);
        }
    }
    std::set<int> expectedTracks, expectedSession;
    // With 23 complete passes this gives 2, 5, 8 and so on up to 23 for the track list, and 6, 11,
    // 16 and 21 for the session.
    for (int pass = 2; pass <= completePasses; pass += 3)
        expectedTracks.insert(pass);
    for (int pass = 6; pass <= completePasses; pass += 5)
        expectedSession.insert(pass);
    // A poll in the pass that was running at the stop may or may not have been made.
    trackPasses.erase(completePasses + 1);
    sessionPasses.erase(completePasses + 1);
    EXPECT_EQ(trackPasses, expectedTracks);
    EXPECT_EQ(sessionPasses, expectedSession);
    ASSERT_GE(sessionOrder.size(), 3u);
    // One session poll makes its three requests in this order, with the sample rate last. Other
    // tests here rely on that when they wait for sample rate calls to know that a poll has got to
    // its end.
    EXPECT_EQ(sessionOrder[0], CommandId::GetSessionTimeCodeRate);
    EXPECT_EQ(sessionOrder[1], CommandId::GetSessionStartTime);
    EXPECT_EQ(sessionOrder[2], CommandId::GetSessionSampleRate);
    EXPECT_EQ(fake_.countCalls(CommandId::RegisterConnection), 1u);
}

TEST_F(PTScriptThreadTest, RegistrationIsRetriedWithANewClientUntilItCompletes)
{
    // The three attempts meet no answer, a refusal and a success, so both kinds of failure have to
    // lead to another attempt.
    fake_.setRegisterAnswers(
        {std::nullopt, failed<RegisterConnectionAnswer>("Forbidden"), FakePTSL::completedRegistration()});
    setTracks({track("Kick", 1, "#ffbc1e0d")});
    fake_.presence.connected = true;
    startMonitor();

    ASSERT_TRUE(waitUntil([&] { return fake_.countCalls(CommandId::GetTrackList) >= 3; }));
    monitor_->stop();
    EXPECT_EQ(fake_.countCalls(CommandId::RegisterConnection), 3u);
    EXPECT_EQ(fake_.clientsCreated(), 3);
    // The one left is the registered client, which the monitor still holds after stop().
    EXPECT_EQ(fake_.clientsAlive(), 1); // failed clients are gone

    const auto calls = fake_.calls();
    size_t lastRegistration = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].command == CommandId::RegisterConnection)
            lastRegistration = i;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].command == CommandId::RegisterConnection)
            continue;
        // Any other request is allowed only once the registration has completed.
        EXPECT_GT(i, lastRegistration) << "request before registration";
        // Passes whose registration failed still counted towards the rhythm.
        if (calls[i].command == CommandId::GetTrackList)
        {
            // Passes 2, 5 and 8 give 0, 3 and 6, all multiples of 3. Had the counter started at
            // the successful registration, the polls would be shifted.
            EXPECT_EQ((calls[i].pollingPass - 2) % 3, 0) << calls[i].pollingPass;
        }
    }
}

TEST_F(PTScriptThreadTest, SwitchedOffPollsNeverAskAndNeverPublish)
{
    // Each round has exactly one of the two polls switched on, so the other serves as the check
    // that nothing is asked or published.
    for (const bool sessionOn : {false, true})
    {
        SCOPED_TRACE(sessionOn);
        // The fake outlives the monitor of the first round; without this reset the wait for 14
        // passes would already be over when the second round begins.
        fake_.presence.pollingPasses = 0;
        setSession(96000, 2, "00:00:10:00");
        setTracks({track("Kick", 1, "#ffbc1e0d")});
        fake_.presence.connected = true;
        // The fake's call record is not cleared between the rounds, so only growth beyond these
        // counts belongs to the current one.
        const size_t trackCallsBefore = fake_.countCalls(CommandId::GetTrackList);
        const size_t sessionCallsBefore = fake_.countCalls(CommandId::GetSessionSampleRate);
        auto settings = fastSettings();
        settings.updatePTSessionInfo = sessionOn;
        settings.getTrackList = !sessionOn;
        startMonitor(settings);
        // Fourteen passes are enough for either poll: the track list is due from pass 2 on, the
        // session in passes 6 and 11.
        ASSERT_TRUE(waitUntil([&] { return fake_.presence.pollingPasses.load() >= 14; }));
        monitor_->stop();

        EXPECT_EQ(fake_.countCalls(CommandId::GetTrackList) > trackCallsBefore, !sessionOn);
        EXPECT_EQ(fake_.countCalls(CommandId::GetSessionSampleRate) > sessionCallsBefore, sessionOn);
        EXPECT_EQ(monitor_->takeTracksChanged(), !sessionOn);
        EXPECT_EQ(monitor_->takeSessionInfoChanged(), sessionOn);
        if (sessionOn)
        {
            EXPECT_TRUE(monitor_->copyTrackList().empty());
        }
        else
        {
            // Without a session poll the info stays as constructed, not even changed to the zero
            // start time of a failed answer.
            EXPECT_EQ(monitor_->copySessionInfo(), qv::PTSessionInfo{});
        }
        monitor_.reset();
    }
}

TEST_F(PTScriptThreadTest, TrackListChangesRaiseTheFlagOnce)
{
    std::vector<Track> tracks = {track("Kick", 1, "#ffbc1e0d"), track("Snare", 2, "#ff2a2a2a")};
    setTracks(tracks);
    fake_.presence.connected = true;
    startMonitor();

    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    auto published = monitor_->copyTrackList();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "Kick");
    EXPECT_EQ(published[1].colour, "ff2a2a2a");

    // The monitor makes its calls one after the other, so when the third further call is counted,
    // the two before it have been handled completely. Only then does a flag that is still down
    // mean anything.
    ASSERT_TRUE(waitForMoreCalls(CommandId::GetTrackList, 3));
    EXPECT_FALSE(monitor_->takeTracksChanged()) << "unchanged answers raised the flag";

    // Name, index and colour stay the same, so the flag has to react to an attribute alone.
    tracks[1].trackAttributes.isMuted = true;
    setTracks(tracks);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    EXPECT_EQ(monitor_->copyTrackList().at(1).muted, 1);
    ASSERT_TRUE(waitForMoreCalls(CommandId::GetTrackList, 3));
    EXPECT_FALSE(monitor_->takeTracksChanged());

    // Pro Tools stops answering: the list empties once, and stays empty without new flags.
    fake_.setTrackList(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeTracksChanged(); }));
    EXPECT_TRUE(monitor_->copyTrackList().empty());
    // From no answer to a failed one: both give an empty list, so there is no change to report.
    fake_.setTrackList(failed<TrackListAnswer>());
    ASSERT_TRUE(waitForMoreCalls(CommandId::GetTrackList, 3));
    EXPECT_FALSE(monitor_->takeTracksChanged());
}

TEST_F(PTScriptThreadTest, SessionChangesRaiseTheFlagOnceAndStartTimeLosesSubFrames)
{
    // The first values to arrive: 88200 Hz has code 3, and setting 18, the highest valid one,
    // becomes 19.
    setSession(88200, 18, "01:58:00:00.00");
    fake_.presence.connected = true;
    startMonitor();

    ASSERT_TRUE(waitUntil([&] { return monitor_->takeSessionInfoChanged(); }));
    auto info = monitor_->copySessionInfo();
    EXPECT_EQ(info.sampleRateCode, 3);
    EXPECT_EQ(info.timeCodeRateCode, 19);
    EXPECT_EQ(info.startTime, "01:58:00:00");
    ASSERT_TRUE(waitForMoreCalls(CommandId::GetSessionSampleRate, 2));
    EXPECT_FALSE(monitor_->takeSessionInfoChanged());

    // The start time is cut at the dot, and here nothing stands before it. The empty text is
    // published as it is and not replaced by zeros.
    setSession(48000, 0, ".5");
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeSessionInfoChanged(); }));
    info = monitor_->copySessionInfo();
    EXPECT_EQ(info.sampleRateCode, 2);
    EXPECT_EQ(info.timeCodeRateCode, 1);
    EXPECT_EQ(info.startTime, "");

    // One failed and two missing answers lead to the same unknown state: both codes 0 and the zero
    // start time.
    fake_.setSessionAnswers(failed<TimeCodeRateAnswer>(), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return monitor_->takeSessionInfoChanged(); }));
    info = monitor_->copySessionInfo();
    EXPECT_EQ(info.sampleRateCode, 0);
    EXPECT_EQ(info.timeCodeRateCode, 0);
    EXPECT_EQ(info.startTime, "00:00:00:00");
    ASSERT_TRUE(waitForMoreCalls(CommandId::GetSessionSampleRate, 2));
    EXPECT_FALSE(monitor_->takeSessionInfoChanged());
}

// The readers' side runs while the monitor publishes: copies are whole lists, never torn.
TEST_F(PTScriptThreadTest, ReadersSeeWholeListsWhilePublishing)
{
    // The two lists differ in length and in colour, so a copy mixed from both would show tracks
    // whose colour does not fit the list's size.
    const std::vector<Track> small = {track("A", 1, "#ff000001")};
    std::vector<Track> large;
    for (int i = 0; i < 200; ++i)
        large.push_back(track("T" + std::to_string(i), i + 1, "#ff000002"));
    fake_.presence.connected = true;
    startMonitor();
    int changes = 0;
    for (int round = 0; round < 20; ++round)
    {
        // Round 0 replaces the empty starting list with the large one, and each later round swaps
        // the two, so every round brings exactly one change.
        setTracks(round % 2 == 0 ? large : small);
        ASSERT_TRUE(waitUntil(
            [&]
            {
                // waitUntil may run this many times; the flag is taken at most once per change,
                // and only that run is counted.
                if (!monitor_->takeTracksChanged())
                    return false;
                ++changes;
                return true;
            }));
        const auto list = monitor_->copyTrackList();
        ASSERT_TRUE(list.size() == large.size() || list.size() == small.size());
        for (const auto& t : list)
            EXPECT_EQ(t.colour, list.size() == large.size() ? "ff000002" : "ff000001");
    }
    EXPECT_EQ(changes, 20);
}

// Covers a stop during a track list or session request and a stop during the registration. Each
// call would take eight seconds, twice the time allowed for stop().
TEST_F(PTScriptThreadTest, StopEndsACallInFlightAndPublishesNothingFromIt)
{
    for (const bool duringRegistration : {false, true})
    {
        SCOPED_TRACE(duringRegistration);
        setTracks({track("Kick", 1, "#ffbc1e0d")});
        fake_.presence.connected = true;
        // For the second round the delay has to be there before the monitor starts, as the
        // registration is its first call. In the first round it is added once a track list has
        // been asked for.
        fake_.setCallDelay(duringRegistration ? 8000ms : 0ms);
        startMonitor();
        if (!duringRegistration)
        {
            ASSERT_TRUE(waitUntil([&] { return fake_.countCalls(CommandId::GetTrackList) >= 1; }));
            fake_.setCallDelay(8000ms);
        }
        ASSERT_TRUE(waitUntil([&] { return fake_.callsInFlight() == 1; }));
        // Clears the flag that an earlier answer may have raised, so the check after the stop
        // speaks only of the call that was in flight.
        monitor_->takeTracksChanged();
        const auto began = std::chrono::steady_clock::now();
        monitor_->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 4000ms);
        EXPECT_FALSE(monitor_->isThreadRunning());
        EXPECT_FALSE(monitor_->takeTracksChanged());
        monitor_->stop(); // a second stop returns at once
        monitor_.reset();
        fake_.setCallDelay(0ms);
    }
}
} // namespace

namespace
{
// Both the name and the type have to match; an option with the right name but another type is
// passed over, and null is returned if none fits.
template <typename Option> Option* findOption(const std::string& name)
{
    for (auto* option : Singleton<StartupOptions>::getInstance()->getOptions())
        if (option->getOptionName() == name)
            if (auto* typed = dynamic_cast<Option*>(option))
                return typed;
    return nullptr;
}

// Without overrides the monitor takes its switches and its wait from the helper's
// start-up options, registered under their option names.
TEST_F(PTScriptThreadTest, ReadsItsStartupOptions)
{
    // These point to the options shared by the whole process, so the changes below would reach
    // later tests if they were not undone.
    auto* sleepTime = findOption<StartupOptionInt32>("PTScriptThreadSleepTime");
    auto* sessionSwitch = findOption<StartupOptionBool>("UpdatePTSessionInfo");
    auto* trackSwitch = findOption<StartupOptionBool>("GetTrackList");
    ASSERT_NE(sleepTime, nullptr);
    ASSERT_NE(sessionSwitch, nullptr);
    ASSERT_NE(trackSwitch, nullptr);
    // The defaults are checked before the test changes them.
    EXPECT_EQ(sleepTime->value, 250);
    EXPECT_TRUE(sessionSwitch->value);
    EXPECT_TRUE(trackSwitch->value);

    sleepTime->value = 0;
    trackSwitch->value = false;
    setSession(48000, 3, "01:00:00:00");
    setTracks({track("Kick", 1, "#ffbc1e0d")});
    fake_.presence.connected = true;
    // Only the two delays are given here; the sleep time and both switches stay open, so the
    // monitor has to take them from the options.
    PTScriptThreadSettings settings;
    settings.startDelayMs = 0;
    settings.registerDelayMs = 0;
    startMonitor(settings);
    // The result is kept and asserted later, because a failing ASSERT leaves the function at once
    // and would skip restoring the options.
    const bool polled = waitUntil([&] { return fake_.presence.pollingPasses.load() >= 12; });
    monitor_->stop();
    sleepTime->value = 250;
    trackSwitch->value = true;
    ASSERT_TRUE(polled);
    // Twelve passes would include track list polls from the second on; only the changed option
    // keeps them away, while the session is still polled.
    EXPECT_EQ(fake_.countCalls(CommandId::GetTrackList), 0u);
    EXPECT_GT(fake_.countCalls(CommandId::GetSessionSampleRate), 0u);
}
} // namespace
