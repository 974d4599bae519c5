// The plug-in in a host that has no window of its own (the VST3 SDK's validator, run on the
// built bundle; a small LV2 host) uses only the display the host was given: started without
// DISPLAY, the host's plug-in reaches no X server, not even one on :0, however many instances
// the host makes and frees, and the host runs to its end. A ForeignXServer stands in for a
// server someone else runs on :0 and turns its clients away; a ForeignXvfb serves them, and
// is then ended, as its owner may. Inside the private test network only: the plug-in
// advertises itself, and the foreign server's abstract socket must not be the machine's.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "testing/ChildProgram.h"
#include "testing/ForeignXServer.h"
#include "testing/ForeignXvfb.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

#if defined(TESSEL_VST3_BINARY_DIR) && defined(TESSEL_VALIDATORS_DIR)
const juce::File kValidator = juce::File(TESSEL_VALIDATORS_DIR).getChildFile("vst3-validator");
// The validator's line for each test it has run.
constexpr const char* kValidatorTestDone = "[Succeeded]";

class HostDisplaySystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!kValidator.existsAsFile())
            GTEST_SKIP() << "no VST3 validator at " << kValidator.getFullPathName();
    }

    // The validator's tests on the built bundle (the options say which), on the given display
    // (none when empty).
    std::unique_ptr<ChildProgram> startValidator(const std::string& display,
                                                 std::vector<std::string> arguments = {"-e"})
    {
        const auto bundle = juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
        arguments.push_back(bundle.getFullPathName().toStdString());
        return startHost(kValidator.getFullPathName().toStdString(), arguments, display, "validator.txt");
    }

    std::unique_ptr<ChildProgram> startHost(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const std::string& display, const std::string& outputName,
                                            bool pipeInput = false)
    {
        ChildProgram::Options options;
        options.arguments = arguments;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
        options.outputFile = home.file(outputName).getFullPathName().toStdString();
        options.pipeInput = pipeInput;
        return std::make_unique<ChildProgram>(program, options);
    }

    static size_t occurrences(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    static std::string exitText(const std::optional<int>& status)
    {
        if (!status)
            return "still running";
        if (WIFSIGNALED(*status))
            return "killed by signal " + std::to_string(WTERMSIG(*status));
        return "exit code " + std::to_string(WEXITSTATUS(*status));
    }

    testing_support::TempDirectory home;
};

TEST_F(HostDisplaySystemTest, AHostWithoutADisplayKeepsThePluginOffEveryXServer)
{
    testing_support::ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    auto validator = startValidator({});
    // Whoever reaches the foreign server is turned away at once rather than left waiting.
    testing_support::waitUntil(
        [&]
        {
            foreign.connections();
            return !validator->running();
        },
        300s);
    const auto status = validator->waitForExit(1s);
    EXPECT_EQ(foreign.connections(), 0) << "the plug-in joined the X server on :0";
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitText(status) << "\n"
                                                                           << validator->output();
}

// The framework ends with the last instance and starts again with the next: each new start
// reads DISPLAY again. The validator with "-l" makes the instances of each of its tests anew.
TEST_F(HostDisplaySystemTest, Vst3InstancesMadeAfterTheLastWasFreedStayOffAServedXServer)
{
    testing_support::ForeignXvfb foreign(home.get());
    ASSERT_TRUE(foreign.serving()) << foreign.output();

    auto validator = startValidator({}, {"-l"});
    // Several tests, each with instances of its own, before the server goes; at once while an
    // instance holds a connection to it.
    testing_support::waitUntil(
        [&]
        {
            return foreign.clients().connected() > 0 ||
                   occurrences(validator->output(), kValidatorTestDone) >= 6 || !validator->running();
        },
        120s);
    ASSERT_TRUE(validator->running()) << "the validator ended before the X server did\n"
                                      << validator->output();
    const auto beforeTheEnd = foreign.clients();
    foreign.end();

    const auto status = validator->waitForExit(300s);
    EXPECT_EQ(foreign.clients().joined, 0)
        << "instances of the plug-in joined the X server on :0 (" << beforeTheEnd.joined
        << " before it ended, " << beforeTheEnd.connected() << " connected at its end)";
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitText(status) << "\n"
                                                                           << validator->output();
}

// An LV2 host makes and frees instances one after the other, before and after the server on
// :0 ends.
TEST_F(HostDisplaySystemTest, Lv2InstancesMadeAndFreedOverAndOverStayOffAServedXServer)
{
    testing_support::ForeignXvfb foreign(home.get());
    ASSERT_TRUE(foreign.serving()) << foreign.output();

    const auto library = juce::File(TESSEL_LV2_BINARY);
    auto host = startHost(TESSEL_LV2_INSTANCE_CYCLER,
                          {library.getFullPathName().toStdString(),
                           library.getParentDirectory().getFullPathName().toStdString()},
                          {}, "lv2-host.txt", true);
    const auto round = [&](size_t done)
    {
        host->sendLine("4");
        testing_support::waitUntil(
            [&] { return occurrences(host->output(), "made and freed 4") == done || !host->running(); }, 60s);
        return occurrences(host->output(), "made and freed 4") == done;
    };
    ASSERT_TRUE(round(1)) << host->output();
    const auto beforeTheEnd = foreign.clients();
    foreign.end();
    EXPECT_TRUE(round(2)) << host->output();
    host->sendLine("quit");

    const auto status = host->waitForExit(30s);
    EXPECT_EQ(foreign.clients().joined, 0) << "instances of the plug-in joined the X server on :0 ("
                                           << beforeTheEnd.joined << " before it ended)";
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitText(status) << "\n"
                                                                           << host->output();
}

// The instances of a small LV2 host are its display's only clients, and the display is the
// kind xvfb-run starts, which resets whenever its last client leaves. Made and freed one after
// the other as fast as the host can, each instance joins the display, and the server never
// resets between them: a connection made while it resets is refused or never answered, and
// the instance's framework would wait for its answer for good.
TEST_F(HostDisplaySystemTest, Lv2InstancesMadeAndFreedInATightLoopNeverMeetTheirDisplaysReset)
{
    testing_support::ForeignXvfb display(home.get(),
                                         testing_support::ForeignXvfb::Reset::kWhenTheLastClientLeaves);
    ASSERT_TRUE(display.serving()) << display.output();

    const auto library = juce::File(TESSEL_LV2_BINARY);
    auto host = startHost(TESSEL_LV2_INSTANCE_CYCLER,
                          {library.getFullPathName().toStdString(),
                           library.getParentDirectory().getFullPathName().toStdString()},
                          ":0", "lv2-host.txt", true);
    constexpr int kRounds = 3;
    constexpr const char* kInstancesPerRound = "8";
    const std::string roundDone = std::string("made and freed ") + kInstancesPerRound;
    for (int round = 1; round <= kRounds; ++round)
    {
        host->sendLine(kInstancesPerRound);
        testing_support::waitUntil(
            [&] { return occurrences(host->output(), roundDone) == size_t(round) || !host->running(); }, 60s);
        ASSERT_EQ(occurrences(host->output(), roundDone), size_t(round))
            << "round " << round << " of instances did not end\n"
            << host->output() << display.output();
    }
    host->sendLine("quit");
    const auto status = host->waitForExit(30s);

    const auto clients = display.clients();
    EXPECT_GE(clients.joined, kRounds * 8) << "instances went without their display\n" << display.output();
    EXPECT_EQ(clients.generations, 1) << "the display reset between instances\n" << display.output();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitText(status) << "\n"
                                                                           << host->output();
}

// A display that takes the instance's connections and never answers (as a server in its
// reset may) holds the instance up for a bounded time only: the instance is made without it.
TEST_F(HostDisplaySystemTest, AnLv2InstanceWhoseDisplayNeverAnswersIsMadeWithoutIt)
{
    testing_support::SilentXServer silent(58);
    ASSERT_TRUE(silent.listening());

    const auto library = juce::File(TESSEL_LV2_BINARY);
    auto host = startHost(TESSEL_LV2_INSTANCE_CYCLER,
                          {library.getFullPathName().toStdString(),
                           library.getParentDirectory().getFullPathName().toStdString()},
                          silent.display(), "lv2-host.txt", true);
    const auto asked = std::chrono::steady_clock::now();
    host->sendLine("1");
    testing_support::waitUntil(
        [&]
        {
            silent.connections();
            return occurrences(host->output(), "made and freed 1") == 1 || !host->running();
        },
        60s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_EQ(occurrences(host->output(), "made and freed 1"), 1u)
        << "the instance waits on its display (" << took.count() << " ms)\n"
        << host->output();
    std::cout << "instance made and freed in " << took.count() << " ms" << std::endl;
    EXPECT_GT(silent.connections(), 0) << "the instance did not try its display";
    host->sendLine("quit");
    const auto status = host->waitForExit(30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitText(status) << "\n"
                                                                           << host->output();
}

#else
TEST(HostDisplaySystemTest, SkippedWithoutThePluginOrTheValidators)
{
    GTEST_SKIP() << "no VST3 bundle in this tree, or no validators folder";
}
#endif
} // namespace
