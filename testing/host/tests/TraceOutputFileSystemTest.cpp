// The trace output file of each program (in ~/Documents, tracing switched on by its trace
// configuration there) as something that is no file: a FIFO, a link to one, or a link to a
// device node (the test's own, made in its folder), for the plug-in in a host and as a
// standalone program, the helper and the bridge. The output was opened for appending
// through whatever stood there: the FIFO blocked the opening thread for good (in the plug-in,
// the host's, so the host never finished loading), and the device took the trace lines. Now
// each program refuses it with one line on standard error and runs without its trace; nothing
// opens the node, and it is left as it was. A link to a regular file still gets the lines.
// Run inside the private test network (scripts/netns-run.sh); the bridge shows its window on
// the test's own display.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "bridge/app/tests/GantryProcess.h"
#include "foundation/DeviceData.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/dnssd/DaemonConnection.h"
#include "testing/BadFiles.h"
#include "testing/ChildProgram.h"
#include "testing/PrivateDisplay.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

// Long enough for a start beside other tests; a program whose trace output blocks it never
// gets there.
constexpr auto kStartLimit = 30s;

// Whether the process holds the file open (by inode, whatever path it took there).
bool holdsOpen(pid_t pid, const juce::File& file)
{
    struct stat wanted = {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &wanted) != 0)
        return false;
    const auto folder = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
    if (entries == nullptr)
        return false;
    while (const auto* entry = ::readdir(entries.get()))
    {
        struct stat info = {};
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &info) == 0 &&
            info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

// A started program the test can look into and end.
struct Running
{
    std::function<pid_t()> pid;
    std::function<std::string()> output;
    std::function<std::optional<int>()> stop; // SIGTERM; the exit status
};

// Each program started in the home; `started` says whether it got through its start.
struct Program
{
    const char* name;
    const char* traceBaseName; // <name>.config and <name>.out in ~/Documents
    std::function<std::shared_ptr<Running>(const juce::File& home, bool& started)> start;
};

ChildProgram::Options optionsFor(const juce::File& home)
{
    auto options = ChildProgram::Options::inHome(home.getFullPathName().toStdString());
    options.outputFile = home.getChildFile("output.txt").getFullPathName().toStdString();
    return options;
}

std::shared_ptr<Running> ofChild(std::shared_ptr<ChildProgram> child)
{
    auto running = std::make_shared<Running>();
    running->pid = [child] { return child->pid(); };
    running->output = [child] { return child->output(); };
    running->stop = [child]
    {
        ::kill(child->pid(), SIGTERM);
        return child->waitForExit(20s);
    };
    return running;
}

// Waits until a new system of the service type is advertised (the program serves).
bool advertisedAnew(const char* serviceType, const std::function<void()>& startIt,
                    const std::function<bool()>& stillRunning)
{
    QVRBonjourBrowser browser;
    if (!browser.browse(serviceType, dnssd::kInterfaceIndexLocalOnly))
        return false;
    testing_support::pumpFor(300ms);
    std::set<DeviceID> before;
    for (const auto& [id, data] : browser.getAvailableDevices())
        before.insert(id);
    startIt();
    return testing_support::pumpUntil(
               [&]
               {
                   for (const auto& [id, data] : browser.getAvailableDevices())
                       if (before.count(id) == 0 && !data.endpoints.empty())
                           return true;
                   return !stillRunning();
               },
               kStartLimit) &&
           stillRunning();
}

std::shared_ptr<Running> startHelper(const juce::File& home, bool& started)
{
    std::shared_ptr<ChildProgram> helper;
    started = advertisedAnew(
        QVRConstants::sHelperServiceType,
        [&]
        {
            auto options = optionsFor(home);
            options.environment["DISPLAY"] = testing_support::kNoDisplay;
            helper = std::make_shared<ChildProgram>(TESSEL_HELPER_EXECUTABLE, options);
        },
        [&] { return helper->running(); });
    return ofChild(helper);
}

// The plug-in loaded and serving its meters.
std::shared_ptr<Running> startTrackHost(const juce::File& home, bool& started)
{
    std::shared_ptr<ChildProgram> host;
    started = advertisedAnew(
        QVRConstants::sPluginServiceType,
        [&]
        {
            auto options = optionsFor(home);
            options.arguments = {"--tracks", "1"};
            host = std::make_shared<ChildProgram>(TESSEL_TRACK_HOST_EXECUTABLE, options);
        },
        [&] { return host->running(); });
    started = started && testing_support::waitUntil(
                             [&] { return host->output().find("loaded 1 tracks") != std::string::npos; }, 5s);
    return ofChild(host);
}

std::shared_ptr<Running> startBridge(const juce::File& home, bool& started)
{
    auto bridge = std::make_shared<testing_support::GantryProcess>(home);
    started = bridge->waitUntilStarted(kStartLimit);
    auto running = std::make_shared<Running>();
    running->pid = [bridge] { return bridge->pid(); };
    running->output = [bridge] { return bridge->output(); };
    running->stop = [bridge] { return bridge->stopWith(SIGTERM); };
    return running;
}

#if defined(TESSEL_STANDALONE_EXECUTABLE)
// The plug-in as its own program: it shows its window.
std::shared_ptr<Running> startStandalone(const juce::File& home, bool& started)
{
    auto standalone = std::make_shared<ChildProgram>(TESSEL_STANDALONE_EXECUTABLE, optionsFor(home));
    const testing_support::XDriver driver({}, testing_support::XDriver::Focus::direct);
    started = testing_support::waitUntil(
                  [&] { return !driver.windows(standalone->pid()).empty() || !standalone->running(); },
                  kStartLimit) &&
              standalone->running();
    return ofChild(standalone);
}
#endif

// What stands at the output path: the node itself, or a link to the node beside it.
struct Kind
{
    const char* name;
    std::function<bool(const juce::File&)> makeNode; // nullptr: a regular file
    bool linked;
};

bool holdsTraceLines(const juce::File& file)
{
    const auto text = file.loadFileAsString();
    return text.startsWith("[") && text.contains("Z] ");
}

const Program kPrograms[] = {
    {"PluginInTheTrackHost", "SprigMeter-AAX", startTrackHost},
    {"Helper", "TesselMeterHelper", startHelper},
    {"Bridge", "TesselGantry", startBridge},
#if defined(TESSEL_STANDALONE_EXECUTABLE)
    {"Standalone", "SprigMeter-AAX", startStandalone},
#endif
};
const Kind kKinds[] = {
    {"Fifo", testing_support::makeFifo, false},
    {"LinkToAFifo", testing_support::makeFifo, true},
    {"LinkToADeviceNode", testing_support::makeDeviceNode, true},
    {"LinkToARegularFile", nullptr, true},
};

class TraceOutputFileSystemTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>>
{
};

TEST_P(TraceOutputFileSystemTest, OnlyAFileGetsTheLinesAnythingElseIsRefusedUnopened)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    const auto& program = kPrograms[std::get<0>(GetParam())];
    const auto& kind = kKinds[std::get<1>(GetParam())];
    testing_support::TempDirectory home;
    const auto documents = home.get().getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    // Plain "\n": the configuration reader keeps a CR as part of the word.
    ASSERT_TRUE(documents.getChildFile(juce::String(program.traceBaseName) + ".config")
                    .replaceWithText("kCategory_Always@kPriority_Low\n", false, false, "\n"));
    const auto output = documents.getChildFile(juce::String(program.traceBaseName) + ".out");
    const auto node = kind.linked ? home.file("nodes/trace") : output;
    ASSERT_TRUE(node.getParentDirectory().createDirectory());
    if (kind.makeNode != nullptr && !kind.makeNode(node))
        GTEST_SKIP() << "cannot make a " << kind.name << " here (needs root)";
    if (kind.makeNode == nullptr)
    {
        ASSERT_TRUE(node.create());
    }
    if (kind.linked)
    {
        ASSERT_EQ(::symlink("../nodes/trace", output.getFullPathName().toRawUTF8()), 0);
    }
    const auto before = testing_support::identityOf(node);

    bool started = false;
    const auto running = program.start(home.get(), started);
    EXPECT_TRUE(started) << "did not start\n" << running->output();
    const bool heldOpen = holdsOpen(running->pid(), node);
    const auto status = running->stop();
    const auto said = running->output();
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << said;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << said;

    const std::string refusal = "Trace: The file " + output.getFullPathName().toStdString();
    if (kind.makeNode == nullptr)
    {
        EXPECT_TRUE(holdsTraceLines(node)) << node.loadFileAsString();
        EXPECT_EQ(said.find(refusal), std::string::npos) << said;
        return;
    }
    EXPECT_FALSE(heldOpen) << "the program opened the " << kind.name;
    EXPECT_TRUE(testing_support::identityOf(node) == before)
        << testing_support::identityOf(node).describe() << ", was " << before.describe();
    if (kind.linked)
    {
        EXPECT_EQ(node.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
            << "something beside the node";
    }
    const auto line = said.find(refusal);
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find("; tracing is off\n", line), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndKinds, TraceOutputFileSystemTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPrograms)),
                                            ::testing::Range<size_t>(0, std::size(kKinds))),
                         [](const auto& info)
                         {
                             return std::string(kPrograms[std::get<0>(info.param)].name) + "_" +
                                    kKinds[std::get<1>(info.param)].name;
                         });
} // namespace
