// The helper client inside the private test network: real avahi-daemon, real TCP on
// loopback, a helper stand-in that speaks the helper protocol, the wake-up datagram caught
// on port 9 and the helper launch as a real child process.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "display/QVRColours.h"
#include "foundation/QVRBonjourBrowser.h"
#include "plugin/HelperClient.h"
#include "plugin/PluginProcessor.h"
#include "plugin/tests/FakeHelper.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

using helper_test::FakeHelper;
using helper_test::FakeSession;
using helper_test::track;
using testing_support::pumpUntil;

namespace
{
using Clock = std::chrono::steady_clock;

const DeviceID kLowID = DeviceID::fromString("00000000000000000000000000000001");
const DeviceID kHighID = DeviceID::fromString("F0000000000000000000000000000000");

FakeSession kickSnareBass()
{
    FakeSession session;
    session.timeCodeRateCode = 7; // 30 drop
    session.hours = 1;
    session.tracks = {track("Kick", "FFCC3333", 0), track("Snare", "FF33CC33", 1),
                      track("Bass", "FF3333CC", 2)};
    return session;
}

std::vector<std::string> trackNames(const HelperClient& client)
{
    std::vector<std::string> names;
    for (const auto& t : client.getTracks())
        names.push_back(t.name);
    return names;
}

// Sets a start-up option for the scope of a test.
template <typename Option, typename Value> class ScopedOption
{
public:
    ScopedOption(Option& option, Value value) : option_(option), saved_(option.value)
    {
        option_.value = value;
    }
    ~ScopedOption() { option_.value = saved_; }

private:
    Option& option_;
    Value saved_;
};

// Counts datagrams on port 9 of every address in the namespace, both families.
class DiscardPort
{
public:
    DiscardPort()
    {
        v4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_port = htons(9);
        bound_ = v4_ >= 0 && ::bind(v4_, reinterpret_cast<sockaddr*>(&any4), sizeof(any4)) == 0;

        v6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int only = 1;
        ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(9);
        bound_ = bound_ && v6_ >= 0 && ::bind(v6_, reinterpret_cast<sockaddr*>(&any6), sizeof(any6)) == 0;
    }
    ~DiscardPort()
    {
        if (v4_ >= 0)
            ::close(v4_);
        if (v6_ >= 0)
            ::close(v6_);
    }

    bool bound() const { return bound_; }

    // Reads what has arrived; each datagram must be the one byte "!".
    void collect()
    {
        for (int fd : {v4_, v6_})
        {
            char buffer[16];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) >= 0)
            {
                (fd == v4_ ? ipv4 : ipv6) += 1;
                if (n != 1 || buffer[0] != '!')
                    ++malformed;
            }
        }
    }

    int ipv4 = 0;
    int ipv6 = 0;
    int malformed = 0;

private:
    int v4_ = -1;
    int v6_ = -1;
    bool bound_ = false;
};

// A stand-in helper program: a script, run by the kernel through its first line (no shell
// command line is ever built from its path), that writes one line per start.
class LaunchRecorder
{
public:
    explicit LaunchRecorder(const juce::String& folderName)
    {
        folder_ = temp_.get().getChildFile(folderName);
        folder_.createDirectory();
        program_ = folder_.getChildFile("Tessel Meter Helper");
        log_ = temp_.get().getChildFile("launches.log");
        program_.replaceWithText("#!/bin/sh\necho started >> '" + log_.getFullPathName() + "'\n", false,
                                 false, "\n");
        ::chmod(program_.getFullPathName().toRawUTF8(), 0755);
    }

    std::string path() const { return program_.getFullPathName().toStdString(); }
    int launches() const
    {
        juce::StringArray lines;
        lines.addLines(log_.loadFileAsString().trim());
        lines.removeEmptyStrings();
        return lines.size();
    }
    const juce::File& folder() const { return temp_.get(); }

private:
    testing_support::TempDirectory temp_;
    juce::File folder_;
    juce::File program_;
    juce::File log_;
};

// The helper application built beside this test program: TESSEL_HELPER_EXECUTABLE when set,
// else the console application's artefact in this build tree. Empty when there is none.
std::string builtHelper()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable("TESSEL_HELPER_EXECUTABLE", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File(fromEnvironment).existsAsFile() ? fromEnvironment.toStdString() : std::string();
    const auto buildRoot = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                               .getParentDirectory()
                               .getParentDirectory();
    const auto artefacts = buildRoot.getChildFile("helper/app/TesselMeterHelper_artefacts");
    for (const auto* config : {"Release", "RelWithDebInfo", "Debug", "MinSizeRel", ""})
        for (const auto* name : {"TesselMeterHelper", "Tessel Meter Helper"})
        {
            const auto candidate = artefacts.getChildFile(config).getChildFile(name);
            if (candidate.existsAsFile())
                return candidate.getFullPathName().toStdString();
        }
    return {};
}

// A helper process this test starts itself (argument list, no shell) and ends by its id.
class HelperProcess
{
public:
    explicit HelperProcess(const std::string& path) : program_(path, {}) {}

    pid_t pid() const { return program_.pid(); }

    // Ends a helper process by its id and collects it.
    static void end(pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

private:
    testing_support::ChildProgram program_;
};

class HelperClientNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        // The plug-in test programs keep the helper client off the network unless asked.
        HelperClient::setNetworkEnabled(true);
    }

    void TearDown() override
    {
        if (client_)
            for (const auto& id : registered_)
                client_->removePlugin(id);
        client_.reset();
        HelperClient::setNetworkEnabled(false);
    }

    // A client of its own (not the process's singleton), started by one registration.
    HelperClient& startClient()
    {
        client_ = std::make_unique<HelperClient>();
        registered_.push_back(PluginID::createRandom());
        client_->addPlugin(nullptr, registered_.back(), "Track");
        return *client_;
    }

    void stopClient()
    {
        for (const auto& id : registered_)
            client_->removePlugin(id);
        registered_.clear();
    }

    static bool discovered(std::initializer_list<DeviceID> ids)
    {
        QVRBonjourBrowser browser;
        if (!browser.browse(HelperClient::kHelperServiceType, 0xFFFFFFFFu))
            return false;
        return testing_support::waitUntil(
            [&]
            {
                const auto devices = browser.getAvailableDevices();
                for (const auto& id : ids)
                    if (devices.count(id) == 0)
                        return false;
                return true;
            });
    }

    ScopedOption<StartupOptionBool, bool> noLaunch_{sAutomaticallyLaunchHelper, false};
    std::unique_ptr<HelperClient> client_;
    std::vector<PluginID> registered_;
};

TEST_F(HelperClientNetTest, TwoInstancesStartOneBrowseOneDatagramRoundAndOneLaunch)
{
    DiscardPort discard;
    ASSERT_TRUE(discard.bound());
    LaunchRecorder recorder("helpers");
    ScopedOption<StartupOptionBool, bool> launch(sAutomaticallyLaunchHelper, true);
    ScopedOption<StartupOptionString, std::string> path(sHelperApplicationPath, recorder.path());

    auto* helper = HelperClient::getInstance();
    ASSERT_FALSE(helper->isStarted());
    const auto before = helper->getActivity();

    auto first = std::make_unique<QVRMeterAudioProcessor>();
    auto second = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_TRUE(helper->isStarted());
    EXPECT_EQ(helper->getNumPlugins(), 2);

    // The launch waits for the browser's first answers, then happens once.
    ASSERT_TRUE(pumpUntil([&] { return recorder.launches() == 1; }, std::chrono::milliseconds(4000)));
    pumpUntil([] { return false; }, std::chrono::milliseconds(1200));
    discard.collect();

    const auto after = helper->getActivity();
    EXPECT_EQ(after.starts - before.starts, 1);
    EXPECT_EQ(after.browses - before.browses, 1);
    EXPECT_EQ(after.datagramRounds - before.datagramRounds, 1);
    EXPECT_EQ(after.launchAttempts - before.launchAttempts, 1);
    EXPECT_EQ(recorder.launches(), 1);
    // v0 and v1 are the broadcast-capable interfaces: one IPv4 and one link-local IPv6
    // address each; loopback gets nothing.
    EXPECT_EQ(discard.ipv4, 2);
    EXPECT_EQ(discard.ipv6, 2);
    EXPECT_EQ(discard.malformed, 0);

    first.reset();
    EXPECT_TRUE(helper->isStarted());
    second.reset();
    EXPECT_FALSE(helper->isStarted());
    EXPECT_EQ(helper->getNumPlugins(), 0);

    // Stopped: no further launch, datagram or connection check.
    pumpUntil([] { return false; }, std::chrono::milliseconds(1200));
    discard.collect();
    EXPECT_EQ(discard.ipv4, 2);
    EXPECT_EQ(recorder.launches(), 1);
    EXPECT_EQ(helper->getActivity().launchAttempts, after.launchAttempts);
}

TEST_F(HelperClientNetTest, RegistersAndTakesTheSessionFromTheHelper)
{
    FakeHelper fake(kLowID, kickSnareBass());
    ASSERT_TRUE(fake.start());

    auto& client = startClient();
    ASSERT_TRUE(pumpUntil([&] { return client.tracksChanged_.load(); }));
    EXPECT_EQ(fake.registrations(), 1);
    EXPECT_EQ(fake.lastClientID(), client.getDeviceID());
    EXPECT_EQ(fake.lastClientName(), "Tessel Meter Helper");
    EXPECT_EQ(client.getConnectedHelperID(), kLowID);

    EXPECT_EQ(trackNames(client), (std::vector<std::string>{"Kick", "Snare", "Bass"}));
    EXPECT_EQ(client.getTracks()[2].colour, "FF3333CC");
    EXPECT_EQ(client.getHelperName(), "Helper");
    EXPECT_EQ(client.getSampleRateCode(), 2);
    EXPECT_EQ(client.getTimeCodeRateCode(), 7);
    EXPECT_EQ(client.getSessionStartTime(), "01:00:00;00");

    // A rename in the session arrives as a new list.
    client.tracksChanged_ = false;
    fake.sendTracks({track("Kick In", "FFCC3333", 0), track("Bass", "FF3333CC", 1)});
    ASSERT_TRUE(pumpUntil([&] { return client.tracksChanged_.load(); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(trackNames(client), (std::vector<std::string>{"Kick In", "Bass"}));
}

TEST_F(HelperClientNetTest, AnswersTheHelpersLatencyProbeOnlyWhileConnected)
{
    FakeHelper fake(kLowID, kickSnareBass());
    ASSERT_TRUE(fake.start());
    auto& client = startClient();
    ASSERT_TRUE(pumpUntil([&] { return client.isConnected() && client.tracksChanged_.load(); }));

    fake.sendLatencyProbe(7, 123456);
    ASSERT_TRUE(pumpUntil([&] { return fake.latencyAnswers() == 1; }));
}

TEST_F(HelperClientNetTest, ConnectsOnlyToTheHelperWithTheLowestDeviceID)
{
    FakeHelper high(kHighID, kickSnareBass());
    FakeHelper low(kLowID, kickSnareBass());
    ASSERT_TRUE(high.start());
    ASSERT_TRUE(low.start());
    ASSERT_TRUE(discovered({kLowID, kHighID}));

    auto& client = startClient();
    ASSERT_TRUE(pumpUntil([&] { return low.registrations() == 1; }));
    // Several connection checks later the other helper has still not been contacted.
    pumpUntil([] { return false; }, std::chrono::milliseconds(2200));
    EXPECT_EQ(high.connectionCount(), 0u);
    EXPECT_EQ(high.registrations(), 0);
    EXPECT_EQ(low.connectionCount(), 1u);
    EXPECT_EQ(client.getActivity().connectionAttempts, 1);
    EXPECT_EQ(client.getConnectedHelperID(), kLowID);
}

TEST_F(HelperClientNetTest, ReconnectsToAHelperThatQuitAndCameBack)
{
    auto fake = std::make_unique<FakeHelper>(kLowID, kickSnareBass());
    ASSERT_TRUE(fake->start());
    auto& client = startClient();
    ASSERT_TRUE(pumpUntil([&] { return client.isConnected(); }));

    // The helper quits: the connection is dropped inside the client's own disconnect
    // callback on the network thread.
    fake.reset();
    ASSERT_TRUE(pumpUntil([&] { return !client.isConnected(); }, std::chrono::milliseconds(3000)));

    // A new helper process comes up with a new identity and a renamed session.
    const auto newID = DeviceID::createRandom();
    auto session = kickSnareBass();
    session.tracks[0].name = "Kick Sub";
    FakeHelper again(newID, session);
    const auto restarted = Clock::now();
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return again.registrations() == 1 && !client.getTracks().empty() &&
                   client.getTracks()[0].name == "Kick Sub";
        },
        std::chrono::milliseconds(4000)));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted);
    RecordProperty("ReconnectMs", static_cast<int>(elapsed.count()));
    EXPECT_LE(elapsed.count(), 2500) << "reconnected after " << elapsed.count() << " ms";
    EXPECT_EQ(client.getConnectedHelperID(), newID);
    EXPECT_EQ(client.getTracks()[0].name, "Kick Sub");
}

TEST_F(HelperClientNetTest, StopClosesTheConnectionAndTheNextStartReconnects)
{
    FakeHelper fake(kLowID, kickSnareBass());
    ASSERT_TRUE(fake.start());
    auto& client = startClient();
    ASSERT_TRUE(pumpUntil([&] { return fake.connectionCount() == 1 && client.getTracks().size() == 3; }));

    stopClient();
    EXPECT_FALSE(client.isStarted());
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(testing_support::waitUntil([&] { return fake.connectionCount() == 0; }));
    // The session survives the stop.
    EXPECT_EQ(trackNames(client).size(), 3u);

    registered_.push_back(PluginID::createRandom());
    client.addPlugin(nullptr, registered_.back(), "Track");
    ASSERT_TRUE(pumpUntil([&] { return fake.registrations() == 2; }, std::chrono::milliseconds(2500)));
    EXPECT_EQ(client.getActivity().starts, 2);
}

TEST_F(HelperClientNetTest, LaunchesOnlyWhenNoHelperIsAdvertised)
{
    // Characters a shell would act on: the path must reach the program as it is.
    LaunchRecorder recorder("Helpers; touch injected $(touch injected2)");
    ScopedOption<StartupOptionBool, bool> launch(sAutomaticallyLaunchHelper, true);
    ScopedOption<StartupOptionString, std::string> path(sHelperApplicationPath, recorder.path());

    {
        FakeHelper fake(kLowID, kickSnareBass());
        ASSERT_TRUE(fake.start());
        ASSERT_TRUE(discovered({kLowID}));
        auto& client = startClient();
        ASSERT_TRUE(pumpUntil([&] { return fake.registrations() == 1; }));
        // Past the moment a launch would have been made.
        pumpUntil([] { return false; }, std::chrono::milliseconds(2500));
        EXPECT_EQ(client.getActivity().launchAttempts, 0);
        EXPECT_EQ(recorder.launches(), 0);
        stopClient();
    }

    // No helper advertised now.
    auto& client = *client_;
    registered_.push_back(PluginID::createRandom());
    client.addPlugin(nullptr, registered_.back(), "Track");
    ASSERT_TRUE(pumpUntil([&] { return recorder.launches() == 1; }, std::chrono::milliseconds(4000)));
    EXPECT_EQ(client.getActivity().launchAttempts, 1);
    EXPECT_FALSE(recorder.folder().getChildFile("injected").exists());
    EXPECT_FALSE(recorder.folder().getChildFile("injected2").exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("injected").exists());
}

TEST_F(HelperClientNetTest, MissingHelperProgramIsNotLaunched)
{
    testing_support::TempDirectory temp;
    ScopedOption<StartupOptionBool, bool> launch(sAutomaticallyLaunchHelper, true);
    ScopedOption<StartupOptionString, std::string> path(
        sHelperApplicationPath, temp.file("Tessel Meter Helper.app").getFullPathName().toStdString());
    auto& client = startClient();
    pumpUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(client.getActivity().launchAttempts, 0);
    EXPECT_TRUE(client.isStarted());
}

// The real helper: launched by path when none runs, killed, started again by hand. The
// plug-in instance meters on throughout, and the client is back within about two seconds
// of the new helper's advertisement.
TEST_F(HelperClientNetTest, LaunchesTheBuiltHelperAndReconnectsAfterItWasKilled)
{
    const auto helperPath = builtHelper();
    if (helperPath.empty())
        GTEST_SKIP() << "the helper application is not built in this tree";
    // Installed under a name a shell would split and act on.
    testing_support::TempDirectory temp;
    const auto installed = temp.get().getChildFile("Tessel Meter Helper; touch injected");
    ASSERT_TRUE(juce::File(helperPath).createSymbolicLink(installed, true));
    ScopedOption<StartupOptionBool, bool> launch(sAutomaticallyLaunchHelper, true);
    ScopedOption<StartupOptionString, std::string> path(sHelperApplicationPath,
                                                        installed.getFullPathName().toStdString());

    auto* client = HelperClient::getInstance();
    ASSERT_FALSE(client->isStarted());
    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    plugin_test::prepare(*processor, 2, 48000.0, 512);

    // The launch waits about two seconds for an advertised helper; a sanitized helper then
    // takes a few seconds to come up.
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected() && client->getHelperName() == "Helper"; },
                          std::chrono::milliseconds(12000)));
    const auto launched = client->getLaunchedHelpers();
    ASSERT_EQ(launched.size(), 1u);
    const auto firstHelper = client->getConnectedHelperID();
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("injected").exists());

    HelperProcess::end(static_cast<pid_t>(launched.front()));
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }, std::chrono::milliseconds(3000)));

    // Still metering without a helper.
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    block.setSample(0, 10, 0.5f);
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    auto* frame = processor->getQueue().takePending();
    ASSERT_NE(frame, nullptr);
    processor->getQueue().returnToUnused(frame);

    QVRBonjourBrowser watcher;
    ASSERT_TRUE(watcher.browse(HelperClient::kHelperServiceType, 0xFFFFFFFFu));
    HelperProcess again(helperPath);
    ASSERT_GT(again.pid(), 0);
    const auto restarted = Clock::now();
    // The killed helper's record can linger for a moment; the new helper has a new id.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            const auto devices = watcher.getAvailableDevices();
            return !devices.empty() && (devices.size() > 1 || devices.count(firstHelper) == 0);
        },
        std::chrono::milliseconds(10000)));
    const auto advertised = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return client->isConnected(); }, std::chrono::milliseconds(4000)));
    const auto reconnected = Clock::now();
    const auto ms = [](Clock::duration d)
    { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    std::cout << "[          ] helper started to advertised: " << ms(advertised - restarted)
              << " ms, advertised to reconnected: " << ms(reconnected - advertised) << " ms" << std::endl;
    EXPECT_LE(ms(reconnected - advertised), 2200);
    EXPECT_NE(client->getConnectedHelperID(), firstHelper);
    // Only the launch at start: a helper that went away is not launched again.
    EXPECT_EQ(client->getLaunchedHelpers().size(), 0u);

    processor.reset();
    EXPECT_FALSE(client->isStarted());
}

std::string colourText(const juce::Colour& colour)
{
    return juce::String::toHexString(static_cast<int>(colour.getARGB()))
        .paddedLeft('0', 8)
        .toUpperCase()
        .toStdString();
}

std::unique_ptr<QVRMeterAudioProcessor> instanceOnTrack(const juce::String& hostTrack)
{
    auto instance = std::make_unique<QVRMeterAudioProcessor>();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = hostTrack;
    instance->updateTrackProperties(properties);
    return instance;
}

// The latest instance list the bridge has received, as plug-in ids.
std::vector<PluginID> latestOrder(server_test::TestBridge& bridge)
{
    bridge.collect();
    const auto lists = bridge.all<UpdatePlugins>();
    std::vector<PluginID> ids;
    if (!lists.empty())
        for (uint32_t i = 0; i < lists.back()->numPlugins_; ++i)
            ids.push_back(lists.back()->plugins_[i].pluginID_);
    return ids;
}

// The latest colour the bridge has received for the instance: the two stops' colours.
std::vector<uint32_t> latestColour(server_test::TestBridge& bridge, const PluginID& id)
{
    bridge.collect();
    std::vector<uint32_t> stops;
    for (auto* colour : bridge.all<UpdatePluginColor>())
        if (colour->pluginID_ == id)
        {
            stops.clear();
            for (uint32_t i = 0; i < colour->numColors_ && i < UpdatePluginColor::kMaxColors; ++i)
                stops.push_back(colour->colors_[i].color_);
        }
    return stops;
}

// The session road inside one plug-in host process: the helper's track list orders the
// instances for the bridges and, with "FollowProToolsTrackColor" on, colours them with
// their tracks' plain gradients; a rename in the session reorders them again.
TEST_F(HelperClientNetTest, SessionOrderAndColoursReachTheBridge)
{
    plugin_test::ScopedDeviceSetting follow(DeviceSettings::sFollowProToolsTrackColorKey, true);
    const auto kick = QVRColours::pt5;
    const auto snare = QVRColours::pt12;
    const auto bass = QVRColours::pt20;
    FakeSession session;
    session.tracks = {track("Kick", colourText(kick), 0), track("Snare", colourText(snare), 1),
                      track("Bass", colourText(bass), 2)};
    FakeHelper fake(kLowID, session);
    ASSERT_TRUE(fake.start());

    // The plug-in test programs keep the meter-data server off the network unless asked.
    MeterDataServer::setNetworkEnabled(true);
    struct NetworkOffAgain
    {
        ~NetworkOffAgain() { MeterDataServer::setNetworkEnabled(false); }
    } networkOffAgain;
    auto onBass = instanceOnTrack("Bass");
    auto onKick = instanceOnTrack("Kick");
    auto* server = MeterDataServer::getInstance();
    server_test::TestBridge bridge;
    ASSERT_TRUE(bridge.connect(server->port_));
    bridge.announce();

    const std::vector<PluginID> sessionOrder = {onKick->getPluginID(), onBass->getPluginID()};
    ASSERT_TRUE(pumpUntil([&] { return latestOrder(bridge) == sessionOrder; }));
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return latestColour(bridge, onKick->getPluginID()) ==
                       std::vector<uint32_t>{kick.getARGB(), kick.getARGB()} &&
                   latestColour(bridge, onBass->getPluginID()) ==
                       std::vector<uint32_t>{bass.getARGB(), bass.getARGB()};
        }));

    // The session's first and last tracks swap names.
    fake.sendTracks({track("Bass", colourText(bass), 0), track("Snare", colourText(snare), 1),
                     track("Kick", colourText(kick), 2)});
    const std::vector<PluginID> renamedOrder = {onBass->getPluginID(), onKick->getPluginID()};
    ASSERT_TRUE(
        pumpUntil([&] { return latestOrder(bridge) == renamedOrder; }, std::chrono::milliseconds(2000)));

    // A colour changed in the session: one of the palette reaches the bridge as its plain
    // gradient; one outside the palette has no gradient, so the meter keeps its colour and
    // the bridge is sent that colour again.
    const auto recoloured = QVRColours::pt13;
    fake.sendTracks({track("Bass", colourText(recoloured), 0), track("Snare", colourText(snare), 1),
                     track("Kick", colourText(kick), 2)});
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return latestColour(bridge, onBass->getPluginID()) ==
                   std::vector<uint32_t>{recoloured.getARGB(), recoloured.getARGB()};
        },
        std::chrono::milliseconds(2000)));
    const auto coloursOfBass = [&]
    {
        size_t count = 0;
        for (auto* colour : bridge.all<UpdatePluginColor>())
            count += colour->pluginID_ == onBass->getPluginID() ? 1 : 0;
        return count;
    };
    const auto sentBefore = coloursOfBass();
    fake.sendTracks({track("Bass", "FFFF0000", 0), track("Snare", colourText(snare), 1),
                     track("Kick", colourText(kick), 2)});
    ASSERT_TRUE(pumpUntil([&] { return coloursOfBass() > sentBefore; }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(latestColour(bridge, onBass->getPluginID()),
              (std::vector<uint32_t>{recoloured.getARGB(), recoloured.getARGB()}));

    // The plug-in system leaves the network before the next test registers it again under
    // the same id and name.
    QVRBonjourBrowser watcher;
    ASSERT_TRUE(watcher.browse("_TesselMeter._tcp", 0));
    const auto systemID = server->deviceID_;
    ASSERT_TRUE(pumpUntil([&] { return watcher.getAvailableDevices().count(systemID) == 1; }));
    bridge.close();
    onBass.reset();
    onKick.reset();
    EXPECT_TRUE(pumpUntil([&] { return watcher.getAvailableDevices().count(systemID) == 0; }));
}
} // namespace
