// The plug-in in a host that has no window of its own (the VST3 SDK's validator, run on the
// built bundle) uses only the display the host was given: started without DISPLAY, the
// host's plug-in reaches no X server, not even one on :0 (a ForeignXServer stands in for a
// server someone else runs there), and the host runs its tests to their end. Inside the
// private test network only: the plug-in advertises itself, and the foreign server's
// abstract socket must not be the machine's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/wait.h>

#include "testing/ChildProgram.h"
#include "testing/ForeignXServer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

#if defined(TESSEL_VST3_BINARY_DIR) && defined(TESSEL_VALIDATORS_DIR)
const juce::File kValidator = juce::File(TESSEL_VALIDATORS_DIR).getChildFile("vst3-validator");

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

    // The validator's extensive tests on the built bundle, on the given display (none when
    // empty).
    std::unique_ptr<ChildProgram> startValidator(const std::string& display)
    {
        ChildProgram::Options options;
        const auto bundle = juce::File(TESSEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
        options.arguments = {"-e", bundle.getFullPathName().toStdString()};
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
        options.outputFile = home.file("validator.txt").getFullPathName().toStdString();
        return std::make_unique<ChildProgram>(kValidator.getFullPathName().toStdString(), options);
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

#else
TEST(HostDisplaySystemTest, SkippedWithoutThePluginOrTheValidators)
{
    GTEST_SKIP() << "no VST3 bundle in this tree, or no validators folder";
}
#endif
} // namespace
