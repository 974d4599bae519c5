// HOME set but empty, as some service managers start programs: each program (and the plug-in
// in a host) keeps its files in the account's home, as with HOME unset, and writes nothing
// into the file system's root, where "~/..." with an empty home leads. Each runs in a root of
// the test's own (ThrowawayRoot.h), so that a write into "/" reaches a throwaway layer, never
// the machine's root folder, and the account's home is an empty folder the test looks into.
// Its /tmp and /var/tmp are empty folders of the test's own too: no program leaves anything in
// them (no lock between programs lives there, where any local user can plant a link under a
// name known beforehand), and the links planted at the names such locks had are followed by
// nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/ChildProgram.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"
#include "testing/ThrowawayRoot.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

// The bridge's DeviceID, stored before its start so that the name of a lock of that id is known.
constexpr const char* kBridgeID = "0123456789ABCDEF0123456789ABCDEF";

// Links at the names the locks between programs had in /var/tmp (the settings files' saves and
// the bridge's stored DeviceID, as the programs see their paths), each naming a file that is
// not there: a program that opens such a name with create makes that file.
std::vector<std::string> plantLinksAtOldLockNames(const testing_support::ThrowawayRoot& root)
{
    std::vector<std::string> planted;
    const juce::String home = root.accountHome();
    const juce::StringArray names{
        "TesselSettings-" + juce::String::toHexString((home + "/.Gantry/Gantry.settings").hashCode64()),
        "TesselSettings-" +
            juce::String::toHexString((home + "/.Tessel-Meter/Tessel-Meter.settings").hashCode64()),
        "TesselSettings-" + juce::String::toHexString((home + "/.config/Sprig Meter.settings").hashCode64()),
        "TesselGantry-" + juce::String(kBridgeID)};
    for (const auto& name : names)
    {
        const auto link = juce::File(root.root() + "/var/tmp").getChildFile(name);
        const auto target = "/var/tmp/made-through-" + name;
        if (::symlink(target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0)
            planted.push_back("/var/tmp/" + name.toStdString());
    }
    return planted;
}

TEST(EmptyHomeSystemTest, EveryProgramKeepsItsFilesInTheAccountsHomeAndNoneInTheRoot)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    enum class Until
    {
        window, // its window shows; then SIGTERM
        loaded, // the host plays its track; then SIGTERM
        ownEnd  // it ends by itself (the helper, with no plug-in to serve)
    };
    struct Row
    {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        Until until;
        std::vector<std::string> kept; // in the account's home
    };
    const std::vector<Row> rows = {
        {"bridge", TESSEL_GANTRY_EXECUTABLE, {}, Until::window, {".Gantry/Gantry.settings"}},
#if defined(TESSEL_STANDALONE_EXECUTABLE)
        {"standalone",
         TESSEL_STANDALONE_EXECUTABLE,
         {},
         Until::window,
         {".config/Sprig Meter.settings", ".Tessel-Meter/Tessel-Meter.settings"}},
#endif
        {"helper", TESSEL_HELPER_EXECUTABLE, {}, Until::ownEnd, {".config/Tessel Meter Helper.lock"}},
        {"plug-in in a host",
         TESSEL_TRACK_HOST_EXECUTABLE,
         {"--tracks", "1"},
         Until::loaded,
         {".Tessel-Meter/Tessel-Meter.settings"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        testing_support::TempDirectory work;
        const auto child = testing_support::runInChild(
            [&]
            {
                testing_support::ThrowawayRoot root(work.get());
                if (!root.ready())
                {
                    std::printf("%s: skipped\n", root.whyNot().c_str());
                    return;
                }
                const auto planted = plantLinksAtOldLockNames(root);
                EXPECT_EQ(planted.size(), 4u);
                // The bridge's settings with its DeviceID; it stores its address beside it.
                const bool bridge = row.what == std::string("bridge");
                const auto bridgeSettings = root.home().getChildFile(".Gantry/Gantry.settings");
                if (bridge)
                {
                    ASSERT_TRUE(bridgeSettings.getParentDirectory().createDirectory());
                    ASSERT_TRUE(bridgeSettings.replaceWithText(
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE "
                        "name=\"DeviceID\" "
                        "val=\"" +
                        juce::String(kBridgeID) + "\"/>\n</PROPERTIES>\n"));
                }
                auto options = ChildProgram::Options::inHome("");
                options.arguments = row.arguments;
                options.root = root.root();
                options.outputFile = work.file("output.txt").getFullPathName().toStdString();
                ChildProgram program(row.program, options);
                const testing_support::XDriver driver({}, testing_support::XDriver::Focus::direct);
                bool reached = false;
                if (row.until == Until::window)
                    reached = testing_support::waitUntil(
                        [&] { return !driver.windows(program.pid()).empty() || !program.running(); }, 30s);
                else if (row.until == Until::loaded)
                    reached = testing_support::waitUntil(
                        [&] {
                            return program.output().find("loaded 1 tracks") != std::string::npos ||
                                   !program.running();
                        },
                        60s);
                else
                    reached = program.waitForExit(30s).has_value();
                EXPECT_TRUE(reached) << program.output();
                if (row.until != Until::ownEnd)
                {
                    EXPECT_TRUE(program.running()) << program.output();
                    ::kill(program.pid(), SIGTERM);
                }
                const auto status = program.waitForExit(20s);
                ASSERT_TRUE(status.has_value()) << "still running";
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                             << program.output();

                std::string outside;
                for (const auto& path : root.writtenOutsideHome())
                    outside += " " + path;
                EXPECT_EQ(outside, "") << "written outside the account's home " << root.accountHome();
                // What stays in the temporary folders is the planted links, still links.
                std::string left;
                for (const auto& path : root.leftInTemporaryFolders())
                    if (std::find(planted.begin(), planted.end(), path) == planted.end() ||
                        !juce::File(root.root() + path).isSymbolicLink())
                        left += " " + path;
                EXPECT_EQ(left, "") << "left in /tmp or /var/tmp";
                std::string keptAtHome;
                for (const auto& file : root.home().findChildFiles(juce::File::findFiles, true, "*",
                                                                   juce::File::FollowSymlinks::no))
                    keptAtHome += " " + file.getRelativePathFrom(root.home()).toStdString();
                std::printf("%s kept in the account's home:%s\n", row.what, keptAtHome.c_str());
                if (bridge)
                {
                    EXPECT_TRUE(bridgeSettings.loadFileAsString().contains("IPAddress"))
                        << "the bridge saved nothing in " << bridgeSettings.getFullPathName();
                }
                for (const auto& name : row.kept)
                    EXPECT_TRUE(root.home().getChildFile(name).existsAsFile())
                        << name << " is not in the account's home " << root.accountHome();
            },
            testing_support::ChildOptions{false, 120s});
        EXPECT_TRUE(child.passed) << child.outcome;
    }
}
} // namespace
