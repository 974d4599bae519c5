#include "foundation/Trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <spdlog/common.h>

#include "testing/AllocationCounter.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

namespace
{
using testing_support::TempDirectory;

// Byte for byte: line endings are part of what is tested.
bool writeText(const juce::File& file, const char* text)
{
    return file.replaceWithText(text, false, false, nullptr);
}

// A separate Trace object per case: the process-wide one can be switched on only once.
struct ConfigCase
{
    const char* name;
    const char* config;
    std::vector<std::pair<unsigned long long, bool>> words; // word, expected to be written
    const char* echo;                                       // accepted lines echoed to stdout
};

const std::vector<ConfigCase> kConfigCases = {
    {"EmptyFile", "", {{kPriority_Always | kCategory_Basic, false}}, ""},
    {"OnlyComments",
     "# kCategory_Always@kPriority_Low\n#kCategory_Network@kPriority_Low\n",
     {{kPriority_Always | kCategory_Network, false}},
     ""},
    {"AlwaysAtHighPassesHighWhateverCategory",
     "kCategory_Always@kPriority_High\n",
     {{kPriority_High | kCategory_Drawing, true},
      {kPriority_Always | kCategory_MTC, true},
      {kPriority_High | 21, true},
      {kPriority_Medium | kCategory_Network, false},
      {kPriority_Low | kCategory_Basic, false}},
     "kCategory_Always@kPriority_High\n"},
    {"AlwaysLastNewLineSetsThresholdDuplicateIgnored",
     "kCategory_Always@kPriority_Low\nkCategory_Always@kPriority_High\nkCategory_Always@kPriority_Low\n",
     {{kPriority_High | kCategory_Basic, true}, {kPriority_Medium | kCategory_Network, false}},
     "kCategory_Always@kPriority_Low\nkCategory_Always@kPriority_High\n"},
    {"CategoryAtAlwaysPassesEveryPriorityOfIt",
     "kCategory_Network@kPriority_Always\n",
     {{kPriority_Low | kCategory_Network, true},
      {kPriority_Always | kCategory_Network, true},
      {kPriority_Always | kCategory_Basic, false}},
     "kCategory_Network@kPriority_Always\n"},
    {"PriorityZeroNeverWritten",
     "kCategory_Always@kPriority_Always\n",
     {{kCategory_Network, false}, {kCategory_Always, false}, {kPriority_Low | kCategory_Basic, true}},
     "kCategory_Always@kPriority_Always\n"},
    {"CategoryComparedWhole",
     "kCategory_Basic@kPriority_Low\n",
     {{kPriority_Low | kCategory_Basic, true},
      {kPriority_Always | kCategory_Drawing, false},
      {kPriority_Always | kCategory_Commands, false}},
     "kCategory_Basic@kPriority_Low\n"},
    {"PriorityThresholdPerCategory",
     "kCategory_Network@kPriority_Medium\n",
     {{kPriority_Low | kCategory_Network, false},
      {kPriority_Medium | kCategory_Network, true},
      {kPriority_High | kCategory_Network, true}},
     "kCategory_Network@kPriority_Medium\n"},
    {"LowerOfTwoLinesDecides",
     "kCategory_Network@kPriority_High\nkCategory_Network@kPriority_Low\n",
     {{kPriority_Low | kCategory_Network, true}},
     "kCategory_Network@kPriority_High\nkCategory_Network@kPriority_Low\n"},
    {"SpacesTrimmedAndCollapsed",
     "   kCategory_Network   @   kPriority_Medium   \n",
     {{kPriority_Medium | kCategory_Network, true}, {kPriority_Low | kCategory_Network, false}},
     "kCategory_Network @ kPriority_Medium\n"},
    {"CarriageReturnSkipsLine",
     "kCategory_Network@kPriority_Low\r\nkCategory_MTC@kPriority_Low\n",
     {{kPriority_Always | kCategory_Network, false}, {kPriority_Low | kCategory_MTC, true}},
     "kCategory_MTC@kPriority_Low\n"},
    {"TabIsNotTrimmed",
     "\tkCategory_Network@kPriority_Low\n",
     {{kPriority_Always | kCategory_Network, false}},
     ""},
    {"OtherLetterCaseSkipped",
     "kcategory_network@kpriority_low\nKCATEGORY_NETWORK@KPRIORITY_LOW\n",
     {{kPriority_Always | kCategory_Network, false}},
     ""},
    {"MalformedAndOffLinesSkipped",
     "kCategory_Network kPriority_Low\nkCategory_Off@kPriority_Low\nkCategory_Basic@kPriority_Off\n"
     "kCategory_Nothing@kPriority_Low\nkCategory_Basic@kPriority_Never\n@\nkCategory_MTC@kPriority_High",
     {{kPriority_Always | kCategory_Network, false},
      {kPriority_Always | kCategory_Basic, false},
      {kPriority_High | kCategory_MTC, true}}, // a last line without newline still counts
     "kCategory_MTC@kPriority_High\n"},
};

class TraceConfigTest : public ::testing::TestWithParam<ConfigCase>
{
protected:
    TempDirectory dir_;
};

TEST_P(TraceConfigTest, FiltersWordsAsConfigured)
{
    const ConfigCase& c = GetParam();
    const juce::File config = dir_.file("trace.config");
    ASSERT_TRUE(writeText(config, c.config));
    const juce::File output = dir_.file("trace.out");

    Trace trace;
    ::testing::internal::CaptureStdout();
    trace.initializeWithFile(config.getFullPathName().toStdString(), output.getFullPathName().toStdString());
    EXPECT_EQ(c.echo, ::testing::internal::GetCapturedStdout());

    EXPECT_TRUE(trace.isEnabled());
    EXPECT_TRUE(output.existsAsFile()); // created even when nothing will pass
    for (const auto& [word, expected] : c.words)
        EXPECT_EQ(expected, trace.passes(word)) << std::hex << "word 0x" << word;
}

INSTANTIATE_TEST_SUITE_P(Texts, TraceConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceTest, MissingConfigFileLeavesTraceOffAndCreatesNoOutput)
{
    TempDirectory dir;
    const juce::File output = dir.file("trace.out");
    Trace trace;
    trace.initializeWithFile(dir.file("absent.config").getFullPathName().toStdString(),
                             output.getFullPathName().toStdString());
    EXPECT_FALSE(trace.isEnabled());
    EXPECT_FALSE(trace.passes(kPriority_Always | kCategory_Always));
    trace.writeTrace(kPriority_Always | kCategory_Basic, "Test::op - %s", "ignored");
    EXPECT_FALSE(output.exists());

    trace.initializeWithFile(dir.get().getFullPathName().toStdString(),
                             output.getFullPathName().toStdString());
    EXPECT_FALSE(trace.isEnabled()) << "a folder is no configuration file";
    EXPECT_FALSE(output.exists());

    // A FIFO would block the reader until something writes to it: it is not read at all.
    const juce::File fifo = dir.file("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    trace.initializeWithFile(fifo.getFullPathName().toStdString(), output.getFullPathName().toStdString());
    EXPECT_FALSE(trace.isEnabled());
    EXPECT_FALSE(output.exists());
}

TEST(TraceTest, SecondInitializeChangesNothing)
{
    TempDirectory dir;
    const juce::File first = dir.file("first.config");
    const juce::File second = dir.file("second.config");
    ASSERT_TRUE(writeText(first, "kCategory_Network@kPriority_High\n"));
    ASSERT_TRUE(writeText(second, "kCategory_Always@kPriority_Low\n"));
    const juce::File secondOutput = dir.file("second.out");

    Trace trace;
    ::testing::internal::CaptureStdout();
    trace.initializeWithFile(first.getFullPathName().toStdString(),
                             dir.file("first.out").getFullPathName().toStdString());
    trace.initializeWithFile(second.getFullPathName().toStdString(),
                             secondOutput.getFullPathName().toStdString());
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(std::vector<unsigned long long>{kCategory_Network | kPriority_High}, trace.getFilters());
    EXPECT_FALSE(trace.passes(kPriority_Low | kCategory_Basic));
    EXPECT_FALSE(secondOutput.exists());
}

TEST(TraceTest, OutputFileThatCannotBeOpenedThrowsAndLeavesTraceOff)
{
    TempDirectory dir;
    const juce::File config = dir.file("trace.config");
    ASSERT_TRUE(writeText(config, "kCategory_Always@kPriority_Low\n"));
    const juce::File plainFile = dir.file("plain");
    ASSERT_TRUE(writeText(plainFile, "x"));

    Trace trace;
    ::testing::internal::CaptureStdout();
    // A folder cannot be made below a plain file.
    EXPECT_THROW(
        trace.initializeWithFile(config.getFullPathName().toStdString(),
                                 plainFile.getChildFile("trace.out").getFullPathName().toStdString()),
        spdlog::spdlog_ex);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(trace.isEnabled());
    trace.writeTrace(kPriority_Always | kCategory_Basic, "Test::op - %d", 1); // must not crash
}

// Whether this process holds the file open (by inode, whatever path it took there).
bool holdsOpen(const juce::File& file)
{
    struct stat wanted = {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &wanted) != 0)
        return false;
    for (const auto& fd :
         juce::File("/proc/self/fd")
             .findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        struct stat info = {};
        if (::stat(fd.getFullPathName().toRawUTF8(), &info) == 0 && info.st_dev == wanted.st_dev &&
            info.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

// What may stand at the output path instead of a file. Each case runs in a child with a time
// limit: a FIFO without a reader blocked the opening thread for good.
struct NoFileCase
{
    const char* name;
    bool (*make)(const juce::File&);
    bool linked; // the output is a link to the node beside it
    const char* said;
};

bool makeFolder(const juce::File& file)
{
    return file.createDirectory().wasOk();
}

TEST(TraceTest, OutputThatIsNoFileIsRefusedUnopenedWithOneLineAndLeavesTraceOff)
{
    const NoFileCase cases[] = {
        {"FIFO", testing_support::makeFifo, false, "is a named pipe (FIFO), not a file"},
        {"link to a FIFO", testing_support::makeFifo, true, "which is a named pipe (FIFO), not a file"},
        {"device node", testing_support::makeDeviceNode, false, "is a device, not a file"},
        {"link to a device node", testing_support::makeDeviceNode, true, "which is a device, not a file"},
        {"socket", testing_support::makeSocketFile, false, "is a socket, not a file"},
        {"folder", makeFolder, false, "is a folder, not a file"},
        {"link to a folder", makeFolder, true, "which is a folder, not a file"},
    };
    for (const auto& kind : cases)
    {
        SCOPED_TRACE(kind.name);
        TempDirectory dir;
        const juce::File config = dir.file("trace.config");
        ASSERT_TRUE(writeText(config, "kCategory_Always@kPriority_Low\n"));
        const juce::File output = dir.file("trace.out");
        const juce::File node = kind.linked ? dir.file("node") : output;
        if (!kind.make(node))
        {
            std::printf("cannot make a %s here (needs root): skipped\n", kind.name);
            continue;
        }
        if (kind.linked)
        {
            ASSERT_EQ(::symlink("node", output.getFullPathName().toRawUTF8()), 0);
        }
        const auto before = testing_support::identityOf(node);

        const auto child = testing_support::runInChild(
            [&]
            {
                Trace trace;
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                EXPECT_NO_THROW(trace.initializeWithFile(config.getFullPathName().toStdString(),
                                                         output.getFullPathName().toStdString()));
                const auto said = ::testing::internal::GetCapturedStderr();
                ::testing::internal::GetCapturedStdout();
                EXPECT_FALSE(trace.isEnabled());
                EXPECT_FALSE(holdsOpen(node));
                trace.writeTrace(kPriority_Always | kCategory_Basic, "Test::op - %d", 1);
                EXPECT_EQ(said,
                          "Trace: The file " + output.getFullPathName().toStdString() +
                              (kind.linked ? " is a link to " + node.getFullPathName().toStdString() + ", "
                                           : std::string(" ")) +
                              kind.said + "; tracing is off\n");
            },
            testing_support::ChildOptions{false, std::chrono::milliseconds(10000)});
        EXPECT_TRUE(child.passed) << child.outcome;
        EXPECT_TRUE(testing_support::identityOf(node) == before)
            << testing_support::identityOf(node).describe() << ", was " << before.describe();
    }
}

// A configuration file far larger than any a user writes (here 400 MB, sparse: its lines,
// then nothing but zeros) is read a piece at a time: its lines take effect, and the reader
// never holds the file, or any large part of it, at once.
TEST(TraceTest, AHugeConfigFileIsReadInBoundedMemory)
{
    TempDirectory dir;
    const juce::File config = dir.file("huge.config");
    ASSERT_TRUE(writeText(config, "kCategory_Network@kPriority_High\n  kCategory_MTC @ kPriority_Low\n"));
    constexpr off_t kHugeBytes = 400LL * 1024 * 1024;
    ASSERT_EQ(::truncate(config.getFullPathName().toRawUTF8(), kHugeBytes), 0);

    Trace trace;
    ::testing::internal::CaptureStdout();
    testing_support::startCountingAllocations();
    trace.initializeWithFile(config.getFullPathName().toStdString(),
                             dir.file("trace.out").getFullPathName().toStdString());
    testing_support::stopCountingAllocations();
    EXPECT_EQ("kCategory_Network@kPriority_High\nkCategory_MTC @ kPriority_Low\n",
              ::testing::internal::GetCapturedStdout());

    EXPECT_TRUE(trace.isEnabled());
    EXPECT_EQ(
        (std::vector<unsigned long long>{kCategory_Network | kPriority_High, kCategory_MTC | kPriority_Low}),
        trace.getFilters());
    // The logger's own queue is the largest thing made (some megabytes); the file's content
    // would be hundreds.
    EXPECT_LT(testing_support::largestCountedAllocation(), 32u * 1024 * 1024);
}

// The line format needs the process-wide trace switched on for real, which can happen
// only once per process, so a fresh copy of this binary does it (see the DISABLED_ test
// below) and this test reads the file after the child has exited.
const char* const kChildDirVariable = "TESSEL_TRACE_CHILD_DIR";

int secondsOfDay(int h, int m, int s)
{
    return (h * 60 + m) * 60 + s;
}

struct TraceLine
{
    int hours = -1, minutes = -1, seconds = -1;
    std::string text;
};

// "[HH:MM:SS.mmmZ] text", two-digit fields and three-digit milliseconds. (No std::regex:
// GCC warns inside it in sanitizer builds.)
bool parseTraceLine(const std::string& line, TraceLine& out)
{
    const std::string shape = "[dd:dd:dd.dddZ] ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
    {
        const bool ok =
            shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok)
            return false;
    }
    out.hours = std::stoi(line.substr(1, 2));
    out.minutes = std::stoi(line.substr(4, 2));
    out.seconds = std::stoi(line.substr(7, 2));
    out.text = line.substr(shape.size());
    return out.hours < 24 && out.minutes < 60 && out.seconds < 60;
}

int runChild(const juce::File& workDir)
{
    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls, since other threads may hold the allocator's lock.
    const std::string workPath = workDir.getFullPathName().toStdString();
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(workPath.c_str()) != 0)
            _exit(90);
        const int out = open("child.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0)
        {
            dup2(out, 1);
            dup2(out, 2);
        }
        char filter[] = "--gtest_filter=TraceChildProcess.DISABLED_WritesLines";
        char alsoDisabled[] = "--gtest_also_run_disabled_tests";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, alsoDisabled, nullptr};
        execv(self, argv);
        _exit(91);
    }
    if (pid < 0)
        return -1;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(TraceOutputTest, ChildProcessWritesTimeStampedLines)
{
    TempDirectory dir;
    ASSERT_TRUE(writeText(dir.file("trace.config"), "kCategory_Network@kPriority_Medium\n"));
    ASSERT_TRUE(writeText(dir.file("all.config"), "kCategory_Always@kPriority_Low\n"));

    setenv(kChildDirVariable, dir.get().getFullPathName().toRawUTF8(), 1);
    const std::time_t before = std::time(nullptr);
    const int exitCode = runChild(dir.get());
    const std::time_t after = std::time(nullptr);
    unsetenv(kChildDirVariable);
    ASSERT_EQ(0, exitCode) << dir.file("child.stdout").loadFileAsString();

    // The empty output path writes default.log in the current folder; the second
    // initialisation made no file of its own.
    EXPECT_FALSE(dir.file("second.log").exists());
    const juce::File log = dir.file("default.log");
    ASSERT_TRUE(log.existsAsFile());
    juce::StringArray lines;
    lines.addLines(log.loadFileAsString());
    lines.removeEmptyStrings(false);
    ASSERT_EQ(2, lines.size()) << log.loadFileAsString();

    TraceLine parsed;
    const std::string first = lines[0].toStdString();
    ASSERT_TRUE(parseTraceLine(first, parsed)) << first;
    EXPECT_EQ("HelperServer::start - done 7", parsed.text);

    // The stamp is UTC wall-clock time of the call (seconds of the day, across midnight).
    std::tm beforeUtc{};
    gmtime_r(&before, &beforeUtc);
    const int stamp = secondsOfDay(parsed.hours, parsed.minutes, parsed.seconds);
    const int from = secondsOfDay(beforeUtc.tm_hour, beforeUtc.tm_min, beforeUtc.tm_sec);
    const int span = static_cast<int>(after - before);
    EXPECT_LE(((stamp - from) % 86400 + 86400) % 86400, span) << first;

    const std::string second = lines[1].toStdString();
    ASSERT_TRUE(parseTraceLine(second, parsed));
    EXPECT_EQ(std::string(Trace::kLineBufferSize - 1, 'x'), parsed.text); // 5000 characters cut to 2047

    EXPECT_TRUE(dir.file("child.stdout").loadFileAsString().contains("kCategory_Network@kPriority_Medium"));
}

TEST(TraceChildProcess, DISABLED_WritesLines)
{
    const char* dir = std::getenv(kChildDirVariable);
    ASSERT_NE(nullptr, dir) << "run only by TraceOutputTest";
    const std::string base = std::string(dir) + "/";

    Trace* trace = Singleton<Trace>::getInstance();
    trace->initializeWithFile(base + "trace.config", "");
    trace->initializeWithFile(base + "all.config", base + "second.log");
    ASSERT_TRUE(trace->isEnabled());

    TRACE(kPriority_High | kCategory_Network, "HelperServer::start - done %d", 7);
    TRACE(kPriority_Low | kCategory_Network, "HelperServer::start - filtered %d", 1);
    TRACE(kPriority_Always | kCategory_Basic, "HelperServer::start - other category");
    const std::string longText(5000, 'x');
    TRACE(kPriority_Medium | kCategory_Network, "%s", longText.c_str());
    // The lines are flushed by the logger's worker; process exit must drain the queue.
}

// Tests that capture trace lines in their own process leave the process-wide trace on, and
// a trace that is on ignores a second initialisation; traceOf must still hand back the lines
// its child writes, and only those. The outer child, tracing already, stands for such a test
// process.
TEST(TraceOfTest, ReturnsTheChildsLinesWhenTheProcessTracesAlready)
{
    const auto outer = testing_support::runInChild(
        []
        {
            ASSERT_TRUE(Singleton<Trace>::getInstance()->isEnabled());
            TRACE(kPriority_High | kCategory_Basic, "Process::line - before");
            const std::string trace = testing_support::traceOf(
                [] { TRACE(kPriority_Medium | kCategory_Network, "Child::line - %d", 7); });
            EXPECT_EQ(1, testing_support::countOccurrences(trace, "] Child::line - 7\n")) << trace;
            EXPECT_EQ(0, testing_support::countOccurrences(trace, "Process::line")) << trace;
        },
        true);
    EXPECT_TRUE(outer.passed) << outer.outcome;
}
} // namespace
