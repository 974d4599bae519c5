// A settings file kept as a symbolic link, through the real programs: the bridge
// ("~/.Gantry/Gantry.settings"), the standalone ("~/.config/Sprig Meter.settings") and the
// plug-in in a host ("~/.Tessel-Meter/Tessel-Meter.settings"). A link to a device node or a
// FIFO (the test's own, made in its folder) is refused: the program starts from its defaults
// and says so (the bridge and the standalone in their windows, "Settings Not Read", and then
// "Settings Not Saved" for the save that does not write through the link), and the node is
// untouched: the same kind, name, numbers and inode, not renamed, nothing put in its place. Run
// as root with a link to /dev/zero, each program renamed the machine's /dev/zero and left an
// XML file there. A link to a regular file is still read and saved through.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/BadFiles.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

struct Program
{
    const char* what;
    std::string executable;
    std::vector<std::string> arguments;
    const char* settings;   // the settings file, from the home
    bool hasWindow;         // else a host that prints "loaded 1 tracks"
    const char* readKey;    // a key the program reads and keeps as it is ...
    const char* readValue;  // ... holding this
    const char* writtenKey; // a key the program writes at its start
};

std::string readLink(const juce::File& link)
{
    char text[4096] = {};
    const auto length = ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof(text) - 1);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

juce::String settingsText(const char* key, const char* value)
{
    return juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"") + key +
           "\" val=\"" + value + "\"/>\n</PROPERTIES>\n";
}

TEST(SettingsFileLinksSystemTest, ALinkToANodeIsRefusedAndLeftAsItIsAndALinkToAFileStillWorks)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    const char* const kID = "0123456789ABCDEF0123456789ABCDEF";
    const std::vector<Program> programs =
    { {"bridge", TESSEL_GANTRY_EXECUTABLE, {}, ".Gantry/Gantry.settings", true, "DeviceID", kID, "IPAddress"},
#if defined(TESSEL_STANDALONE_EXECUTABLE)
      {"standalone",
       TESSEL_STANDALONE_EXECUTABLE,
       {},
       ".config/Sprig Meter.settings",
       true,
       "passInputToOutputs",
       "1",
       "shouldMuteInput"},
#endif
      {"plug-in in a host",
       TESSEL_TRACK_HOST_EXECUTABLE,
       {"--tracks", "1"},
       ".Tessel-Meter/Tessel-Meter.settings",
       false,
       "DeviceID",
       kID,
       "MeterColors"},
    };
    struct Behind
    {
        const char* what;
        std::function<bool(const juce::File&)> make; // nullptr: a regular file
    };
    const Behind kinds[] = {
        {"device node", testing_support::makeDeviceNode},
        {"FIFO", testing_support::makeFifo},
        {"regular file", nullptr},
    };
    const testing_support::XDriver driver({}, testing_support::XDriver::Focus::direct);
    for (const auto& program : programs)
        for (const auto& behind : kinds)
        {
            SCOPED_TRACE(std::string(program.what) + ", a link to a " + behind.what);
            testing_support::TempDirectory home;
            const auto link = home.file(program.settings);
            const auto node = home.file("nodes/settings");
            ASSERT_TRUE(link.getParentDirectory().createDirectory());
            ASSERT_TRUE(node.getParentDirectory().createDirectory());
            if (behind.make != nullptr && !behind.make(node))
                GTEST_SKIP() << "cannot make a " << behind.what << " here (needs root)";
            if (behind.make == nullptr)
            {
                ASSERT_TRUE(node.replaceWithText(settingsText(program.readKey, program.readValue)));
            }
            ASSERT_EQ(::symlink("../nodes/settings", link.getFullPathName().toRawUTF8()), 0);
            const auto before = testing_support::identityOf(node);

            auto options = ChildProgram::Options::inHome(home.get().getFullPathName().toStdString());
            options.arguments = program.arguments;
            options.outputFile = home.file("output.txt").getFullPathName().toStdString();
            ChildProgram running(program.executable, options);
            const auto windowTitled = [&](const std::string& title) // empty: any
            {
                return testing_support::waitUntil(
                           [&]
                           { return !driver.windows(running.pid(), title).empty() || !running.running(); },
                           30s) &&
                       running.running();
            };
            if (!program.hasWindow)
                EXPECT_TRUE(testing_support::waitUntil(
                    [&] {
                        return running.output().find("loaded 1 tracks") != std::string::npos ||
                               !running.running();
                    },
                    60s))
                    << running.output();
            else if (behind.make == nullptr)
                EXPECT_TRUE(windowTitled({})) << running.output();
            else
            {
                EXPECT_TRUE(windowTitled("Settings Not Read")) << running.output();
                // Its first changes are saved a few seconds after the start.
                EXPECT_TRUE(windowTitled("Settings Not Saved")) << running.output();
            }
            ASSERT_TRUE(running.running()) << running.output();
            ::kill(running.pid(), SIGTERM);
            const auto status = running.waitForExit(20s);
            ASSERT_TRUE(status.has_value()) << "still running";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                         << running.output();

            EXPECT_TRUE(link.isSymbolicLink());
            EXPECT_EQ(readLink(link), "../nodes/settings");
            EXPECT_EQ(
                home.get().findChildFiles(juce::File::findFilesAndDirectories, true, "*.unreadable").size(),
                0)
                << "something was set aside";
            if (behind.make != nullptr)
            {
                EXPECT_TRUE(testing_support::identityOf(node) == before)
                    << testing_support::identityOf(node).describe() << ", was " << before.describe();
                EXPECT_EQ(
                    node.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
                    << "something beside the node";
                continue;
            }
            // Read (the value kept as it was) and saved through the link.
            const auto saved = juce::parseXML(node);
            ASSERT_NE(saved, nullptr) << node.loadFileAsString();
            const auto* kept = saved->getChildByAttribute("name", program.readKey);
            ASSERT_NE(kept, nullptr) << saved->toString();
            EXPECT_EQ(kept->getStringAttribute("val"), program.readValue);
            EXPECT_NE(saved->getChildByAttribute("name", program.writtenKey), nullptr) << saved->toString();
        }
}
} // namespace
