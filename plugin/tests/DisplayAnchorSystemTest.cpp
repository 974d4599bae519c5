// The plug-in's own connection to its host's display, against a real X server that lets in
// only clients with its cookie (as xvfb-run's does): the anchor finds the user's cookie where
// Xlib does and is greeted; with a wrong cookie, or none, the server's refusal is its answer,
// at once. The server runs in a /tmp of its own and its abstract socket belongs to the private
// test network.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugin/DisplayAnchor.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using host_display::DisplayAnchor;
using testing_support::ChildProgram;

constexpr int kDisplayNumber = 61;
const std::string kCookie = "0123456789abcdef"; // 16 bytes

// One entry of an authority file: the local host's cookie for the display.
std::string authorityEntry(const std::string& cookie)
{
    char hostName[256] = {};
    ::gethostname(hostName, sizeof(hostName) - 1);
    std::string entry;
    const auto counted = [&](const std::string& text)
    {
        entry += static_cast<char>(text.size() >> 8);
        entry += static_cast<char>(text.size() & 0xFF);
        entry += text;
    };
    entry += '\x01';
    entry += '\x00'; // FamilyLocal
    counted(hostName);
    counted(std::to_string(kDisplayNumber));
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    return entry;
}

void writeFile(const juce::File& file, const std::string& contents)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary);
    out << contents;
}

// XAUTHORITY names the file for the test's while, as it was after.
class AuthorityFileNamed
{
public:
    explicit AuthorityFileNamed(const std::string& path)
    {
        if (const char* was = std::getenv("XAUTHORITY"))
            earlier_ = was;
        ::setenv("XAUTHORITY", path.c_str(), 1);
    }
    ~AuthorityFileNamed()
    {
        if (earlier_)
            ::setenv("XAUTHORITY", earlier_->c_str(), 1);
        else
            ::unsetenv("XAUTHORITY");
    }

private:
    std::optional<std::string> earlier_;
};

bool listeningFor(int displayNumber)
{
    std::ifstream table("/proc/net/unix");
    const std::string socket = " @/tmp/.X11-unix/X" + std::to_string(displayNumber);
    for (std::string line; std::getline(table, line);)
        if (line.find(" 00010000 ") != std::string::npos && line.size() >= socket.size() &&
            line.compare(line.size() - socket.size(), socket.size(), socket) == 0)
            return true;
    return false;
}

TEST(DisplayAnchorSystemTest, IsGreetedWithTheUsersCookieAndRefusedAtOnceWithout)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    testing_support::TempDirectory home;
    const auto serverAuthority = home.file("server-authority");
    writeFile(serverAuthority, authorityEntry(kCookie));

    ChildProgram::Options options;
    // The server reads its cookies through a descriptor opened before its /tmp hides the file.
    const std::string server =
        "exec 3<" + serverAuthority.getFullPathName().toStdString() +
        " && mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && "
        "exec Xvfb :" +
        std::to_string(kDisplayNumber) +
        " -auth /proc/self/fd/3 -audit 2 -nolisten tcp -noreset -screen 0 320x240x24";
    options.arguments = {"--mount", "--propagation", "private", "sh", "-c", server};
    options.outputFile = home.file("xvfb.txt").getFullPathName().toStdString();
    ChildProgram xvfb("unshare", options);
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return listeningFor(kDisplayNumber) || !xvfb.running(); }, 20s) &&
        xvfb.running())
        << xvfb.output();

    struct Case
    {
        const char* what;
        std::string authority; // the user's authority file; empty: none
        DisplayAnchor::Answer expected;
    };
    const std::vector<Case> cases = {
        {"the user's cookie", authorityEntry(kCookie), DisplayAnchor::Answer::kAnswered},
        {"a wrong cookie", authorityEntry("fedcba9876543210"), DisplayAnchor::Answer::kRefusedUs},
        {"no authority file", "", DisplayAnchor::Answer::kRefusedUs},
    };
    const auto userAuthority = home.file("user-authority");
    const AuthorityFileNamed authority(userAuthority.getFullPathName().toStdString());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        userAuthority.deleteFile();
        if (!c.authority.empty())
            writeFile(userAuthority, c.authority);
        DisplayAnchor anchor;
        const auto asked = std::chrono::steady_clock::now();
        const auto answer = anchor.hold(":" + std::to_string(kDisplayNumber) + ".0", 5000ms);
        EXPECT_EQ(DisplayAnchor::describe(answer), std::string(DisplayAnchor::describe(c.expected)))
            << xvfb.output();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s)
            << "the server's answer was not taken at once";
    }
    // A display of another host is not the anchor's to reach.
    DisplayAnchor anchor;
    EXPECT_EQ(anchor.hold("elsewhere:0", 1000ms), DisplayAnchor::Answer::kNotLocal);
}
} // namespace
