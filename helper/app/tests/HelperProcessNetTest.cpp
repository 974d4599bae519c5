#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QVRBonjourBrowser.h"
#include "helper/app/tests/HelperTestClient.h"
#include "helper/ptsl/StandInPTSLServer.h"
#include "testing/ChildProgram.h"
#include "testing/PrivateDisplay.h"
#include "testing/TestSupport.h"

extern char** environ;

using namespace std::chrono_literals;
using namespace TesselMeterHelper;
using testing_support::waitUntil;

namespace
{
constexpr int kQuitTimeSeconds = 3;
constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;

ptsl::Track makeTrack(const std::string& name, int32_t index, const std::string& color)
{
    ptsl::Track t;
    t.name = name;
    t.id = "{00000000-2a000000-d4cbe0df-0000000" + std::to_string(index) + "}";
    t.index = index;
    t.color = color;
    return t;
}

bool hasTracks(const UpdateTrackInfo& info, const std::vector<std::pair<std::string, std::string>>& tracks)
{
    if (info.getNumTracks() != tracks.size())
        return false;
    for (uint32_t i = 0; i < tracks.size(); ++i)
        if (info.name_[i].str() != tracks[i].first || info.colour_[i].str() != tracks[i].second)
            return false;
    return true;
}

// The built helper binary, started with a home folder of its own and no display.
class HelperProcess
{
public:
    // fdLimit: when set, the most files the process may hold open. display: the X display
    // the helper is given (none by default).
    explicit HelperProcess(const juce::File& home, std::optional<rlim_t> fdLimit = {},
                           std::optional<std::string> display = {})
        : home_(home), program_(TESSEL_HELPER_EXECUTABLE, options(home, fdLimit, std::move(display)))
    {
    }

    bool running() { return program_.running(); }
    // SIGKILL: the helper dies without withdrawing anything.
    void kill() { program_.kill(); }
    // A signal, as a log-out or a terminal sends it; returns at once.
    void signal(int signalNumber) { ::kill(program_.pid(), signalNumber); }

    // Waits for the process to end; its wait status, or nothing when it is still running.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        return program_.waitForExit(timeout);
    }

    juce::File documents() const { return home_.getChildFile("Documents"); }
    // What the process wrote to its standard output and error (a sanitizer report lands here).
    std::string output() const { return program_.output(); }
    std::string traceText() const
    {
        return documents().getChildFile("TesselMeterHelper.out").loadFileAsString().toStdString();
    }

private:
    static testing_support::ChildProgram::Options
    options(const juce::File& home, std::optional<rlim_t> fdLimit, std::optional<std::string> display)
    {
        testing_support::ChildProgram::Options out;
        out.environment["HOME"] = home.getFullPathName().toStdString();
        out.environment["DISPLAY"] = display.value_or(testing_support::kNoDisplay);
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            if (entry.rfind("XDG_", 0) == 0)
                out.environment[entry.substr(0, entry.find('='))] = std::nullopt;
        }
        out.outputFile = home.getChildFile("stdout.txt").getFullPathName().toStdString();
        if (fdLimit)
            out.fileLimit = static_cast<unsigned long>(*fdLimit);
        return out;
    }

    juce::File home_;
    testing_support::ChildProgram program_;
};

class HelperProcessNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        writeOptions(kQuitTimeSeconds);
        ptsl::StandInPTSLServer::Session session;
        session.sampleRate = 96000;
        session.timeCodeRate = 2; // STCR_Fps25
        session.startTime = "00:59:50:00.00";
        session.tracks = {makeTrack("Kick", 1, "#ffbc1e0d"), makeTrack("Bass", 2, "#ff2a2a2a")};
        standIn_.setSession(session);
    }

    void writeOptions(int quitTimeSeconds)
    {
        const auto documents = home_.get().getChildFile("Documents");
        documents.createDirectory();
        std::ofstream(
            documents.getChildFile("TesselMeterHelperStartupOptions.xml").getFullPathName().toStdString())
            << "<StartupOptions>\n"
            << "  <Option type=\"StartupOptionInt32\" name=\"ServerMonitorConnectionForQuitTime\" value=\""
            << quitTimeSeconds << "\"/>\n"
            << "  <Option type=\"StartupOptionInt32\" name=\"PTScriptThreadSleepTime\" value=\"50\"/>\n"
            << "</StartupOptions>\n";
        std::ofstream(documents.getChildFile("TesselMeterHelper.config").getFullPathName().toStdString())
            << "kCategory_Always@kPriority_Low\n";
    }

    // A client connected to the helper found by a local-only DNS-SD browse. A helper of an
    // earlier test may still be listed for a moment; only the one that accepts counts.
    std::unique_ptr<HelperTestClient> connectToHelper()
    {
        QVRBonjourBrowser browser;
        EXPECT_TRUE(browser.browse("_TesselMeterHelper._tcp", kLocalOnly));
        std::unique_ptr<HelperTestClient> client;
        waitUntil(
            [&]
            {
                for (const auto& [id, device] : browser.getAvailableDevices())
                    for (const auto& [address, port] : device.endpoints)
                        if (device.name == "Helper" && address == "127.0.0.1" && device.available &&
                            device.deviceType == DeviceData::kDeviceType_TesselMeter)
                        {
                            client = std::make_unique<HelperTestClient>();
                            if (client->connect(port))
                                return true;
                        }
                client.reset();
                return false;
            },
            8s);
        return client;
    }

    testing_support::TempDirectory home_;
    ptsl::StandInPTSLServer standIn_;
};
} // namespace

TEST_F(HelperProcessNetTest, ServesTheSessionFollowsChangesAndQuitsAfterTheLastClient)
{
    ASSERT_TRUE(standIn_.start("127.0.0.1:31416"));
    HelperProcess helper(home_.get());
    auto client = connectToHelper();
    ASSERT_NE(client, nullptr) << "helper not found by a local-only browse";
    client->sendClientDeviceInfo(DeviceID::createRandom(), "Sprig Meter");
    // The registration is answered with who the helper is, the document and the tracks, in
    // that order; a session update sent to every connection may come before it.
    std::vector<uint16_t> answer;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto ids = client->ids();
            const auto first = std::find(ids.begin(), ids.end(), UpdateServerDeviceInfo::kCommandType);
            if (ids.end() - first < 3)
                return false;
            answer.assign(first, first + 3);
            return true;
        }));
    EXPECT_EQ(answer, (std::vector<uint16_t>{2, 5, 7}));
    EXPECT_EQ(client->last<UpdateServerDeviceInfo>()->name_.str(), "Helper");

    EXPECT_TRUE(waitUntil(
        [&]
        {
            return client->last<UpdateTrackInfo>(
                       [](const UpdateTrackInfo& t) {
                           return hasTracks(t, {{"Kick", "ffbc1e0d"}, {"Bass", "ff2a2a2a"}});
                       }) != nullptr;
        }));
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return client->last<UpdateDocumentInfo>(
                       [](const UpdateDocumentInfo& d)
                       {
                           return d.sampleRateCode_ == 4 && d.timeCodeRateCode_ == 3 && d.hours_ == 0 &&
                                  d.minutes_ == 59 && d.seconds_ == 50 && d.frames_ == 0;
                       }) != nullptr;
        }));

    // A rename and a recolour in Pro Tools reach the plug-in process within about a second.
    auto session = standIn_.getSession();
    session.tracks[0].name = "Kick In";
    session.tracks[1].color = "#ff00ff00";
    standIn_.setSession(session);
    const auto changed = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return client->last<UpdateTrackInfo>(
                       [](const UpdateTrackInfo& t) {
                           return hasTracks(t, {{"Kick In", "ffbc1e0d"}, {"Bass", "ff00ff00"}});
                       }) != nullptr;
        },
        3s));
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 1500ms);
    EXPECT_TRUE(helper.running());

    // The last client leaves: the helper quits at its next quit check, with status 0.
    const auto left = std::chrono::steady_clock::now();
    client.reset();
    const auto status = helper.waitForExit(std::chrono::seconds(kQuitTimeSeconds + 8));
    ASSERT_TRUE(status.has_value()) << "helper still running";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << helper.output();
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(kQuitTimeSeconds + 4));

    const std::string trace = helper.traceText();
    EXPECT_NE(trace.find("HelperServer::start - done"), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find("HelperServer::timerCallback - quitting"), std::string::npos);
    EXPECT_NE(trace.find("HelperServer::stop - done"), std::string::npos);
}

// Pro Tools absent: the helper keeps serving with an empty track list and keeps trying to
// register; once Pro Tools answers, the session arrives.
TEST_F(HelperProcessNetTest, KeepsRunningWithoutProToolsAndRetriesRegistration)
{
    HelperProcess helper(home_.get());
    auto client = connectToHelper();
    ASSERT_NE(client, nullptr) << "helper not found by a local-only browse";
    client->sendClientDeviceInfo(DeviceID::createRandom());
    ASSERT_TRUE(waitUntil([&] { return client->count<UpdateTrackInfo>() >= 1; }));
    EXPECT_EQ(client->last<UpdateTrackInfo>()->getNumTracks(), 0u);
    EXPECT_EQ(client->last<UpdateDocumentInfo>()->sampleRateCode_, 0u);

    // Past a quit check with a client connected and no Pro Tools: still running.
    EXPECT_FALSE(helper.waitForExit(std::chrono::milliseconds(kQuitTimeSeconds * 1000 + 1500)).has_value());

    ASSERT_TRUE(standIn_.start("127.0.0.1:31416"));
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return client->last<UpdateTrackInfo>(
                       [](const UpdateTrackInfo& t) {
                           return hasTracks(t, {{"Kick", "ffbc1e0d"}, {"Bass", "ff2a2a2a"}});
                       }) != nullptr;
        },
        10s));

    client.reset();
    const auto status = helper.waitForExit(std::chrono::seconds(kQuitTimeSeconds + 8));
    ASSERT_TRUE(status.has_value()) << "helper still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string trace = helper.traceText();
    EXPECT_NE(trace.find("PTSL RegisterConnection - error no response received"), std::string::npos);
    EXPECT_NE(trace.find("PTSL RegisterConnection done - true"), std::string::npos);
    EXPECT_NE(trace.find("HelperServer::timerCallback - clients still connected"), std::string::npos);
}

// A helper whose TCP server cannot start (here: no file descriptor left for the listening
// socket) has no timer and so no quit check; it must end at once, and not report success.
TEST_F(HelperProcessNetTest, QuitsAtOnceWhenItsServerCannotStart)
{
    writeOptions(60);
    const juce::File trace = home_.get().getChildFile("Documents").getChildFile("TesselMeterHelper.out");
    bool failedStartSeen = false;
    // The number of descriptors taken before the listening socket differs between builds;
    // the lowest limits leave not even the trace file, higher ones let the server start.
    for (rlim_t limit = 5; limit <= 16 && !failedStartSeen; ++limit)
    {
        SCOPED_TRACE(limit);
        trace.deleteFile();
        HelperProcess helper(home_.get(), limit);
        const auto status = helper.waitForExit(8s);
        const std::string text = helper.traceText();
        if (text.find("HelperServer::start - failed to start server!") == std::string::npos)
            continue;
        failedStartSeen = true;
        ASSERT_TRUE(status.has_value()) << "a helper without server keeps running";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_NE(text.find("TesselMeterHelperApplication::initialise - no helper server, quitting"),
                  std::string::npos);
        EXPECT_EQ(text.find("HelperServer::start - done"), std::string::npos);
    }
    // Sanitizer run-times take descriptors of their own and end the process elsewhere first.
    if (!failedStartSeen)
        GTEST_SKIP() << "no descriptor limit left the helper just short of its listening socket";
}

// A helper started right after the previous one died takes the service name the dead one
// held, or, while the daemon still holds that name, the next free one. Either way a browse
// finds it (the first helper is dead: only the second can accept the client), and its
// trace tells the name it was registered under and the conflict on the way.
TEST_F(HelperProcessNetTest, AHelperStartedRightAfterTheLastOneDiedIsAdvertisedAndFound)
{
    writeOptions(60); // no quit before the browse has found the helper
    // The second starts once the first is dead, or while it still runs (killed 0.3 s later,
    // its registration still held by the daemon when the second registers).
    for (const auto overlap : {0ms, 300ms})
    {
        SCOPED_TRACE(overlap.count());
        // The daemon has let go of the names of the helpers before.
        ASSERT_TRUE(waitUntil(
            []
            {
                QVRBonjourBrowser browser;
                browser.browse("_TesselMeterHelper._tcp", kLocalOnly);
                std::this_thread::sleep_for(1s);
                return browser.getAvailableDevices().empty();
            },
            20s));
        testing_support::TempDirectory firstHome;
        firstHome.get().getChildFile("Documents").createDirectory();
        for (const char* name : {"TesselMeterHelperStartupOptions.xml", "TesselMeterHelper.config"})
            home_.get()
                .getChildFile("Documents")
                .getChildFile(name)
                .copyFileTo(firstHome.get().getChildFile("Documents").getChildFile(name));
        HelperProcess first(firstHome.get());
        auto client = connectToHelper();
        ASSERT_NE(client, nullptr) << first.output();
        client.reset();
        ASSERT_TRUE(waitUntil(
            [&] { return first.traceText().find("HelperServer - registered as") != std::string::npos; },
            10s));
        ASSERT_NE(first.traceText().find("HelperServer - registered as \"TesselMeterHelper\""),
                  std::string::npos)
            << first.traceText();

        if (overlap == 0ms)
            first.kill();
        const juce::File trace = home_.get().getChildFile("Documents/TesselMeterHelper.out");
        trace.deleteFile();
        HelperProcess second(home_.get());
        if (overlap != 0ms)
        {
            std::this_thread::sleep_for(overlap);
            first.kill();
        }
        // Registered under the dead helper's name, or under the next one when the daemon
        // still held that: the conflict is in the trace.
        std::string registered;
        EXPECT_TRUE(waitUntil(
            [&]
            {
                const auto text = second.traceText();
                const auto at = text.find("HelperServer - registered as \"");
                if (at == std::string::npos)
                    return false;
                const auto from = at + std::strlen("HelperServer - registered as \"");
                registered = text.substr(from, text.find('"', from) - from);
                return true;
            },
            10s))
            << second.traceText();
        std::cout << "second helper registered as \"" << registered << "\"" << std::endl;
        if (registered != "TesselMeterHelper")
        {
            EXPECT_NE(
                second.traceText().find("HelperServer - name conflict - \"TesselMeterHelper\" is taken, "
                                        "trying \"TesselMeterHelper (2)\""),
                std::string::npos)
                << second.traceText();
            EXPECT_EQ(registered, "TesselMeterHelper (2)");
        }
        // Past the withdrawal of the dead helper's records.
        std::this_thread::sleep_for(2s);
        client = connectToHelper();
        EXPECT_NE(client, nullptr) << "second helper not found by a browse\n" << second.traceText();
        if (client != nullptr)
        {
            client->sendClientDeviceInfo(DeviceID::createRandom());
            EXPECT_TRUE(waitUntil([&] { return client->count<UpdateServerDeviceInfo>() >= 1; }));
        }
        client.reset();
        second.kill();
        first.kill();
    }
}

// One helper serves a user: a helper started while another one of the same user serves ends at
// once with status 0, unadvertised, and the first serves on; once that one is gone, the next
// helper started serves.
TEST_F(HelperProcessNetTest, AHelperStartedWhileAnotherOfTheUserServesEndsAtOnce)
{
    writeOptions(60); // no quit of its own while the test runs
    HelperProcess first(home_.get());
    auto client = connectToHelper();
    ASSERT_NE(client, nullptr) << first.output();

    HelperProcess second(home_.get());
    const auto status = second.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "the second helper still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_NE(second.output().find("another helper serves this user"), std::string::npos) << second.output();
    EXPECT_TRUE(first.running());
    client->sendClientDeviceInfo(DeviceID::createRandom());
    EXPECT_TRUE(waitUntil([&] { return client->count<UpdateServerDeviceInfo>() >= 1; }));
    client.reset();

    first.kill(); // its lock goes with it
    HelperProcess third(home_.get());
    client = connectToHelper();
    ASSERT_NE(client, nullptr) << "the helper after the first one does not serve\n" << third.output();
    EXPECT_TRUE(third.running());
    client.reset();
    third.kill();
}

// The helper is faceless: it needs no display, and a display it was started with may go
// away (the session's X server ends) without taking the helper with it. Here the helper is
// given an X server of the test's own, which then ends while a client is connected; the
// helper keeps serving that client and, once it leaves, quits as usual with status 0.
TEST_F(HelperProcessNetTest, KeepsServingWhenTheXServerItWasStartedWithEnds)
{
    if (!juce::File("/usr/bin/Xvfb").existsAsFile())
        GTEST_SKIP() << "Xvfb is not installed";
    // A display number no other server uses.
    int number = 90 + static_cast<int>(::getpid() % 400);
    while (juce::File("/tmp/.X11-unix/X" + juce::String(number)).exists() ||
           juce::File("/tmp/.X" + juce::String(number) + "-lock").exists())
        ++number;
    const std::string display = ":" + std::to_string(number);
    testing_support::ChildProgram::Options xOptions;
    xOptions.arguments = {display, "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    auto xServer = std::make_unique<testing_support::ChildProgram>("Xvfb", xOptions);
    ASSERT_TRUE(
        waitUntil([&] { return juce::File("/tmp/.X11-unix/X" + juce::String(number)).exists(); }, 10s));

    HelperProcess helper(home_.get(), {}, display);
    auto client = connectToHelper();
    ASSERT_NE(client, nullptr) << helper.output();
    client->sendClientDeviceInfo(DeviceID::createRandom());
    ASSERT_TRUE(waitUntil([&] { return client->count<UpdateTrackInfo>() >= 1; }));

    xServer->terminate();
    xServer.reset();
    // Past a quit check with the client still there: the helper runs and still answers.
    EXPECT_FALSE(helper.waitForExit(std::chrono::milliseconds(kQuitTimeSeconds * 1000 + 1500)).has_value())
        << helper.output();
    const auto before = client->count<UpdateServerDeviceInfo>();
    client->sendClientDeviceInfo(DeviceID::createRandom());
    EXPECT_TRUE(waitUntil([&] { return client->count<UpdateServerDeviceInfo>() > before; }));

    client.reset();
    const auto status = helper.waitForExit(std::chrono::seconds(kQuitTimeSeconds + 8));
    ASSERT_TRUE(status.has_value()) << "helper still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << helper.output();
}

// A log-out sends SIGTERM (a terminal's Ctrl-C SIGINT): the helper ends in order, as after its
// own quit check, with status 0, while a plug-in process is still connected. Its trace shows
// the shut-down, its connection is closed, and the daemon lists its service no more.
TEST_F(HelperProcessNetTest, EndsInOrderOnSigtermAndSigint)
{
    writeOptions(60); // its own quit check cannot be what ends it
    for (const int signalNumber : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signalNumber);
        // A helper of the round before may still be listed for a moment.
        ASSERT_TRUE(waitUntil(
            []
            {
                QVRBonjourBrowser browser;
                browser.browse("_TesselMeterHelper._tcp", kLocalOnly);
                std::this_thread::sleep_for(1s);
                return browser.getAvailableDevices().empty();
            },
            20s));
        home_.get().getChildFile("Documents/TesselMeterHelper.out").deleteFile();
        HelperProcess helper(home_.get());
        auto client = connectToHelper();
        ASSERT_NE(client, nullptr) << "helper not found by a local-only browse\n" << helper.output();
        client->sendClientDeviceInfo(DeviceID::createRandom());
        ASSERT_TRUE(waitUntil([&] { return client->count<UpdateServerDeviceInfo>() >= 1; }));

        QVRBonjourBrowser browser;
        ASSERT_TRUE(browser.browse("_TesselMeterHelper._tcp", kLocalOnly));
        ASSERT_TRUE(waitUntil([&] { return !browser.getAvailableDevices().empty(); }, 10s));

        const auto sent = std::chrono::steady_clock::now();
        helper.signal(signalNumber);
        const auto status = helper.waitForExit(15s);
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(status.has_value()) << "helper still running after the signal";
        std::cout << "signal " << signalNumber << ": helper ended after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
                  << std::endl;
        ASSERT_TRUE(WIFEXITED(*status))
            << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << helper.output();

        const std::string trace = helper.traceText();
        const std::string received = std::string("TesselMeterHelperApplication - ") +
                                     (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT") + " received, quitting";
        // The shut-down in its order: signal, monitor thread, advertisement, connections,
        // network thread, application.
        size_t at = 0;
        for (const std::string& step :
             {received, std::string("HelperServer::stop - monitor thread stopped"),
              std::string("HelperServer::stop - advertisement withdrawn"), std::string("Server::stop"),
              std::string("ClientConnection::stop - socket is open"),
              std::string("HelperServer::stop - done"),
              std::string("HelperServer::~HelperServer - network thread joined"),
              std::string("TesselMeterHelperApplication::shutdown - done")})
        {
            const auto found = trace.find(step, at);
            EXPECT_NE(found, std::string::npos) << "\"" << step << "\" missing or out of order\n" << trace;
            if (found != std::string::npos)
                at = found;
        }
        EXPECT_EQ(trace.find("HelperServer::timerCallback - quitting"), std::string::npos);

        EXPECT_TRUE(waitUntil([&] { return client->disconnected_.load(); }, 5s)) << "connection not closed";
        // Withdrawn, not left to expire: the browse loses it at once.
        EXPECT_TRUE(waitUntil([&] { return browser.getAvailableDevices().empty(); }, 5s))
            << "the helper is still advertised";
        client.reset();
    }
}
