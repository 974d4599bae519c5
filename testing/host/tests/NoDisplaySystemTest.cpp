// A test program started without a display opens none. JUCE falls back to ":0.0" when
// DISPLAY is unset, so a program that reaches for a screen (the track host does, hosting the
// VST3) would join whatever X server owns :0 on the machine; a ForeignXServer stands in for
// one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/ChildProgram.h"
#include "testing/ForeignXServer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

TEST(NoDisplaySystemTest, ATrackHostStartedWithoutADisplayOpensNone)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    testing_support::ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    testing_support::TempDirectory home;
    testing_support::ChildProgram::Options options;
    options.arguments = {"--tracks", "1"};
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment["DISPLAY"] = std::nullopt;
    options.outputFile = home.file("host.txt").getFullPathName().toStdString();
    testing_support::ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
    // A program that joined the foreign server waits for its answer and never gets going.
    const bool loaded = testing_support::waitUntil(
        [&] { return host.output().find("loaded 1 tracks") != std::string::npos; }, 60s);
    // Its meter-data server, instance and timers have all started by now.
    testing_support::waitUntil([] { return false; }, 1s);
    EXPECT_EQ(foreign.connections(), 0) << "the track host opened the display of another program";
    EXPECT_TRUE(loaded) << host.output();
    host.terminate();
}

// The programs answer "--help" and "--version" without a display and without touching the
// user's files; started without one, the bridge says so and fails, and joins no foreign
// display. The helper has no window: it neither needs nor opens a display.
TEST(NoDisplaySystemTest, ProgramsAnswerHelpAndVersionAndTheBridgeSaysItHasNoDisplay)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    testing_support::ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    struct Case
    {
        const char* program;
        std::vector<std::string> arguments;
        std::optional<std::string> display; // nullopt: DISPLAY unset
        int status;
        const char* output;
    };
    const Case cases[] = {
        {TESSEL_GANTRY_EXECUTABLE, {"--help"}, std::nullopt, 0, "Usage: tessel-gantry"},
        {TESSEL_GANTRY_EXECUTABLE, {"-h"}, std::nullopt, 0, "Usage: tessel-gantry"},
        {TESSEL_GANTRY_EXECUTABLE, {"--version"}, std::nullopt, 0, "Tessel Gantry 3.0.5.0\n"},
        {TESSEL_GANTRY_EXECUTABLE, {"--demo", "--version"}, std::nullopt, 0, "Tessel Gantry 3.0.5.0\n"},
        {TESSEL_GANTRY_EXECUTABLE, {}, std::nullopt, 1, "tessel-gantry: no display"},
        {TESSEL_GANTRY_EXECUTABLE, {"--demo"}, std::string(), 1, "tessel-gantry: no display"},
        // A display named that no server serves.
        {TESSEL_GANTRY_EXECUTABLE, {}, std::string(":97"), 1, "tessel-gantry: cannot open display \":97\""},
        {TESSEL_HELPER_EXECUTABLE, {"--help"}, std::nullopt, 0, "Usage: tessel-meter-helper"},
        {TESSEL_HELPER_EXECUTABLE, {"--version"}, std::nullopt, 0, "Tessel Meter Helper 3.0.5.0\n"},
    };
    for (const auto& c : cases)
    {
        std::string arguments;
        for (const auto& argument : c.arguments)
            arguments += " " + argument;
        SCOPED_TRACE(std::string(c.program) + arguments + (c.display ? " DISPLAY=" + *c.display : ""));
        testing_support::TempDirectory home;
        const auto outputFile = home.get().getSiblingFile(home.get().getFileName() + "-output.txt");
        testing_support::ChildProgram::Options options;
        options.arguments = c.arguments;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["XDG_CONFIG_HOME"] = std::nullopt;
        // Caches and run-time files would go into the home folder too, where the test sees them.
        options.environment["XDG_CACHE_HOME"] = std::nullopt;
        options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
        options.environment["DISPLAY"] = c.display;
        options.outputFile = outputFile.getFullPathName().toStdString();
        testing_support::ChildProgram program(c.program, options);
        const auto status = program.waitForExit(20s);
        if (!status.has_value())
        {
            ADD_FAILURE() << "still running; output:\n" << program.output();
            program.kill();
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status))
            << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << "; output:\n"
            << program.output();
        if (WIFEXITED(*status))
        {
            EXPECT_EQ(WEXITSTATUS(*status), c.status) << program.output();
        }
        EXPECT_NE(program.output().find(c.output), std::string::npos) << program.output();
        // Nothing of the user's was read into being or written: the home folder is as made,
        // also where JUCE started on a display it could not open.
        std::string made;
        for (const auto& file : home.get().findChildFiles(juce::File::findFilesAndDirectories, true))
            made += " " + file.getRelativePathFrom(home.get()).toStdString();
        EXPECT_EQ(made, "") << "files made in the home folder";
        outputFile.deleteFile();
    }
    EXPECT_EQ(foreign.connections(), 0) << "a program joined the display of another program";
}

// Every program the README names answers "--help" with its usage on standard output, exit 0,
// at once, and starts nothing: no display, no instance, no helper, no file of the user's (a
// track host typed in a shell with "--help" once loaded the session's eight instances).
TEST(NoDisplaySystemTest, EveryProgramTheReadmeNamesAnswersHelpAndStartsNothing)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    testing_support::ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    const std::string scripts = std::string(TESSEL_SOURCE_DIR) + "/scripts/";
    struct Case
    {
        std::string program;
        std::vector<std::string> arguments;
        const char* usage; // what standard output holds
    };
    const std::vector<Case> cases =
    { {TESSEL_TRACK_HOST_EXECUTABLE, {"--help"}, "Usage: tessel_track_host"},
      {TESSEL_TRACK_HOST_EXECUTABLE, {"--tracks", "1", "-h"}, "Usage: tessel_track_host"},
      {TESSEL_BRIDGE_PROBE_EXECUTABLE, {"--help"}, "Usage: tessel_bridge_probe"},
      {TESSEL_WINDOW_SNAPSHOT_EXECUTABLE, {"--help"}, "Usage: tessel_window_snapshot"},
#if defined(TESSEL_FAKE_SYSTEMS_EXECUTABLE)
      {TESSEL_FAKE_SYSTEMS_EXECUTABLE, {"--help"}, "Usage: tessel_fake_systems"},
#endif
      {TESSEL_PTSL_STANDIN_EXECUTABLE, {"--help"}, "Usage: tessel_ptsl_standin"},
      {TESSEL_GANTRY_EXECUTABLE, {"--help"}, "Usage: tessel-gantry"},
      {TESSEL_HELPER_EXECUTABLE, {"--help"}, "Usage: tessel-meter-helper"},
#if defined(TESSEL_STANDALONE_EXECUTABLE)
      {TESSEL_STANDALONE_EXECUTABLE, {"--help"}, "Usage: sprig-meter"},
#endif
      {"bash", {scripts + "run.sh", "--help"}, "bash scripts/run.sh --demo"},
      {"bash", {scripts + "install.sh", "--help"}, "bash scripts/install.sh --user"},
      {"bash", {scripts + "install-deps.sh", "--help"}, "Installs every Debian package"},
      {"bash", {scripts + "run-tests.sh", "--help"}, "The whole test run"},
      {"bash", {scripts + "test-install.sh", "--help"}, "scripts/test-install.sh [build dir]"},
      {"bash", {scripts + "validate-plugins.sh", "--help"}, "Runs the standard plug-in validators"},
      {"bash", {scripts + "netns-run.sh", "--help"}, "Usage (as root):  scripts/netns-run.sh"},
      {"bash", {scripts + "two-machines-run.sh", "--help"}, "Usage (as root):  scripts/two-machines-run.sh"},
      {"bash",
       {scripts + "measure-bridge-holds.sh", "--help"},
       "scripts/measure-bridge-holds.sh [gantry binary]"},
    };
    for (const auto& c : cases)
    {
        std::string arguments;
        for (const auto& argument : c.arguments)
            arguments += " " + argument;
        SCOPED_TRACE(c.program + arguments);
        testing_support::TempDirectory home;
        const auto outputFile = home.get().getSiblingFile(home.get().getFileName() + "-output.txt");
        const auto errorFile = home.get().getSiblingFile(home.get().getFileName() + "-errors.txt");
        testing_support::ChildProgram::Options options;
        options.arguments = c.arguments;
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.environment["XDG_CONFIG_HOME"] = std::nullopt;
        options.environment["XDG_CACHE_HOME"] = std::nullopt;
        options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
        options.environment["DISPLAY"] = std::nullopt;
        options.outputFile = outputFile.getFullPathName().toStdString();
        options.errorFile = errorFile.getFullPathName().toStdString();
        const auto started = std::chrono::steady_clock::now();
        testing_support::ChildProgram program(c.program, options);
        // A program that went on to start (loading instances, building, installing) is not
        // done within this.
        const auto status = program.waitForExit(5s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (!status.has_value())
        {
            ADD_FAILURE() << "still running after 5 s; output:\n" << program.output();
            program.kill();
        }
        else
        {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << "status " << *status << "; output:\n"
                << program.output();
            EXPECT_LT(took.count(), 2000) << "ms to answer";
        }
        EXPECT_NE(program.output().find(c.usage), std::string::npos) << "standard output:\n"
                                                                     << program.output();
        EXPECT_EQ(errorFile.loadFileAsString(), "") << "on standard error";
        std::string made;
        for (const auto& file : home.get().findChildFiles(juce::File::findFilesAndDirectories, true))
            made += " " + file.getRelativePathFrom(home.get()).toStdString();
        EXPECT_EQ(made, "") << "files made in the home folder";
        outputFile.deleteFile();
        errorFile.deleteFile();
    }
    EXPECT_EQ(foreign.connections(), 0) << "a program joined the display of another program";
}

} // namespace
