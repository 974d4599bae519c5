// The LV2 build step runs JUCE's manifest writer on the built plug-in: it creates an instance
// only to describe it. Run here the way the build runs it, under strace, it must listen on
// nothing, reach no DNS-SD daemon (Avahi's socket or the D-Bus it uses), send no datagram
// and start no program; the same library loaded by a program of any other name does become a
// plug-in system. What JUCE itself does at start-up (look for an X display, ask gsettings for
// the desktop theme, read the interface list over netlink) is the framework's and allowed.
// The manifest it writes names the maker's homepage and e-mail.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

struct Run
{
    int exitCode = -1;
    std::string output;
    std::vector<std::string> networkCalls;    // listening, DNS-SD daemon contact, datagrams
    std::vector<std::string> programsStarted; // execve() lines after the first, but JUCE's own
};

// Copies the built LV2 library into dir and runs program on it under strace, as the build does.
Run describe(const juce::File& program, const juce::File& dir)
{
    const juce::File built = juce::File(TESSEL_LV2_BINARY);
    const juce::File library = dir.getChildFile(built.getFileName());
    EXPECT_TRUE(built.copyFileTo(library));
    const juce::File trace = dir.getChildFile("strace.out");

    ChildProgram::Options options;
    options.arguments = {"-f",
                         "-qq",
                         "-e",
                         "trace=connect,bind,listen,sendto,sendmsg,execve",
                         "-o",
                         trace.getFullPathName().toStdString(),
                         program.getFullPathName().toStdString(),
                         library.getFullPathName().toStdString()};
    options.environment["HOME"] = dir.getFullPathName().toStdString();
    options.outputFile = dir.getChildFile("output.txt").getFullPathName().toStdString();
    ChildProgram strace("/usr/bin/strace", options);
    EXPECT_TRUE(strace.started());

    Run run;
    const auto status = strace.waitForExit(60s);
    EXPECT_TRUE(status.has_value()) << "the describing program did not end";
    if (status && WIFEXITED(*status))
        run.exitCode = WEXITSTATUS(*status);
    run.output = strace.output();

    juce::StringArray lines;
    trace.readLines(lines);
    bool first = true;
    for (const auto& line : lines)
    {
        if (line.contains("execve("))
        {
            // JUCE's look-and-feel asks gsettings for the desktop theme.
            if (!first && !line.contains("ENOENT") && !line.contains("/gsettings\""))
                run.programsStarted.push_back(line.toStdString());
            first = false;
            continue;
        }
        const bool listening =
            line.contains("listen(") || (line.contains("bind(") && !line.contains("AF_NETLINK"));
        const bool daemon = line.contains("connect(") && (line.contains("avahi") || line.contains("dbus"));
        const bool datagram = (line.contains("sendto(") || line.contains("sendmsg(")) &&
                              (line.contains("AF_INET") || line.contains("AF_INET6"));
        if (listening || daemon || datagram)
            run.networkCalls.push_back(line.toStdString());
    }
    return run;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

TEST(DescribingProcessSystemTest, ManifestWriterOpensNoSocketAndStartsNoProgram)
{
    testing_support::TempDirectory dir;
    const auto run = describe(juce::File(TESSEL_LV2_HELPER_EXECUTABLE), dir.get());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.networkCalls.empty()) << joined(run.networkCalls);
    EXPECT_TRUE(run.programsStarted.empty()) << joined(run.programsStarted);

    // The description itself is complete, with a maintainer one can reach.
    const auto dsp = dir.file("dsp.ttl").loadFileAsString();
    EXPECT_TRUE(dir.file("manifest.ttl").existsAsFile());
    EXPECT_TRUE(dsp.contains("lv2:Plugin")) << dsp;
    EXPECT_TRUE(dsp.contains("foaf:homepage <http://")) << dsp;
    EXPECT_TRUE(dsp.contains("foaf:mbox <mailto:")) << dsp;
    EXPECT_FALSE(dsp.contains("foaf:homepage <>") || dsp.contains("foaf:mbox <>")) << dsp;
}

// The control: the same library and the same steps under another program name do start the
// plug-in system, so the test above would see it. Only inside the private test network,
// where its advertisement and datagram stay.
TEST(DescribingProcessSystemTest, SameStepsUnderAnotherProgramNameStartTheNetwork)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "starts a plug-in system: run inside scripts/netns-run.sh";
    testing_support::TempDirectory dir;
    const juce::File renamed = dir.file("plugin-describer");
    ASSERT_TRUE(juce::File(TESSEL_LV2_HELPER_EXECUTABLE).copyFileTo(renamed));
    ASSERT_TRUE(renamed.setExecutePermission(true));
    const auto run = describe(renamed, dir.get());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.networkCalls.empty()) << "a plug-in system opens its listener and reaches DNS-SD";
    bool listens = false;
    for (const auto& line : run.networkCalls)
        listens = listens || line.find("listen(") != std::string::npos;
    EXPECT_TRUE(listens) << joined(run.networkCalls);
}
} // namespace
