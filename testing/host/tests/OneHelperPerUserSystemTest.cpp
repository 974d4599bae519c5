// Track hosts of one user started at the same instant, each loading the built VST3, whose
// start-up option "HelperApplicationPath" names the built helper: every host's plug-in system
// opens the helper when it finds none advertised, and all of them found none yet. One helper
// serves them all: it alone runs and is advertised, and every host is connected to it. Run
// inside the private test network (scripts/netns-run.sh), whose avahi-daemon they all use.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DeviceData.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/dnssd/DaemonConnection.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

extern char** environ;

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The helper processes that run (zombies not counted) with this home folder.
std::vector<pid_t> runningHelpers(const juce::File& home)
{
    char resolved[PATH_MAX] = {};
    const std::string helper = ::realpath(TESSEL_HELPER_EXECUTABLE, resolved) != nullptr ? resolved : "";
    const std::string homeEntry = "HOME=" + home.getFullPathName().toStdString();
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        char exe[4096] = {};
        const auto length = ::readlink((dir + "/exe").c_str(), exe, sizeof(exe) - 1);
        if (length <= 0 || std::string(exe, static_cast<size_t>(length)) != helper)
            continue;
        const auto stat = readWhole(dir + "/stat");
        const auto state = stat.find(") ");
        if (state == std::string::npos || stat[state + 2] == 'Z')
            continue;
        const auto environment = readWhole(dir + "/environ");
        if (environment.find(homeEntry + '\0') != std::string::npos)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// Established TCP connections of this network to the port on the loopback address, counted
// from the connecting side (/proc/net/tcp holds both ends).
int connectionsTo(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    int count = 0;
    char remote[64] = {};
    char local[64] = {};
    unsigned state = 0;
    while (std::getline(in, line))
    {
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3)
            continue;
        char wanted[16];
        std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", static_cast<unsigned>(port));
        count += state == 1 /* ESTABLISHED */ && std::string(remote) == wanted ? 1 : 0;
    }
    return count;
}

// What the helpers of this home traced, for a failure's message.
std::string helperTraces(const juce::File& home)
{
    std::string text;
    for (const auto& file :
         home.getChildFile("Documents").findChildFiles(juce::File::findFiles, false, "*.out"))
        text += "\n--- " + file.getFileName().toStdString() + ":\n" +
                readWhole(file.getFullPathName().toStdString());
    return text;
}

// The helpers advertised now that were not before the test; each with its ports.
std::map<DeviceID, std::vector<int>> newHelpers(QVRBonjourBrowser& browser, const std::set<DeviceID>& before)
{
    std::map<DeviceID, std::vector<int>> found;
    for (const auto& [id, data] : browser.getAvailableDevices())
        if (before.count(id) == 0 && !data.endpoints.empty())
            for (const auto& [address, port] : data.endpoints)
                found[id].push_back(port);
    return found;
}

TEST(OneHelperPerUserSystemTest, HostsStartedAtOnceLeaveOneHelperThatServesThemAll)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    testing_support::TempDirectory home;
    const auto documents = home.get().getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    ASSERT_TRUE(documents.getChildFile("TesselMeterStartupOptions.xml")
                    .replaceWithText(juce::String("<StartupOptions>\n"
                                                  "  <Option type=\"StartupOptionString\" "
                                                  "name=\"HelperApplicationPath\" value=\"") +
                                     TESSEL_HELPER_EXECUTABLE + "\"/>\n</StartupOptions>\n"));

    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse(QVRConstants::sHelperServiceType, dnssd::kInterfaceIndexLocalOnly));
    testing_support::pumpFor(1s); // what an earlier test left advertised
    std::set<DeviceID> before;
    for (const auto& [id, data] : browser.getAvailableDevices())
        before.insert(id);

    constexpr int kHosts = 3;
    std::vector<std::unique_ptr<ChildProgram>> hosts;
    for (int i = 0; i < kHosts; ++i)
    {
        ChildProgram::Options options;
        options.arguments = {"--tracks", "1"};
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        // Documents and the helper's lock follow HOME, not a desktop's folder settings.
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            if (entry.rfind("XDG_", 0) == 0)
                options.environment[entry.substr(0, entry.find('='))] = std::nullopt;
        }
        options.outputFile = home.file("host-" + std::to_string(i) + ".txt").getFullPathName().toStdString();
        hosts.push_back(std::make_unique<ChildProgram>(TESSEL_TRACK_HOST_EXECUTABLE, options));
    }
    const auto outputs = [&]
    {
        std::string text;
        for (auto& host : hosts)
            text += "\n--- host " + std::to_string(host->pid()) + ":\n" + host->output();
        return text;
    };
    for (auto& host : hosts)
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return host->output().find("loaded 1 tracks") != std::string::npos; }, 60s))
            << outputs();

    // Each plug-in system looks for an advertised helper for about two seconds before it opens
    // one; past that, every helper that was opened has started (and the later ones ended).
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !newHelpers(browser, before).empty(); }, 20s))
        << "no helper was advertised" << outputs();
    // On a loaded machine the first helper may find no client within its quit check and end,
    // handing its lock to the next one a host opens; for a while the ending one still runs. So
    // the count is the one that settles: before the lock three helpers ran and stayed.
    std::vector<pid_t> helpers;
    std::map<DeviceID, std::vector<int>> advertised;
    testing_support::pumpFor(4s);
    testing_support::pumpUntil(
        [&]
        {
            helpers = runningHelpers(home.get());
            advertised = newHelpers(browser, before);
            return helpers.size() == 1 && advertised.size() == 1;
        },
        20s);
    std::string seen;
    for (const auto& [id, ports] : advertised)
        seen += " " + id.toString() + " (port " + std::to_string(ports.front()) + ")";
    EXPECT_EQ(helpers.size(), 1u) << helpers.size() << " helpers run" << outputs()
                                  << helperTraces(home.get());
    ASSERT_EQ(advertised.size(), 1u) << "advertised:" << seen;

    // Every host is that one helper's client.
    const int port = advertised.begin()->second.front();
    int connections = 0;
    EXPECT_TRUE(
        testing_support::waitUntil([&] { return (connections = connectionsTo(port)) == kHosts; }, 10s))
        << connections << " connections to the helper's port " << port;

    for (auto& host : hosts)
        EXPECT_TRUE(host->terminate());
    // The helper would quit by itself a few seconds after its last client; it ends now.
    for (const pid_t pid : runningHelpers(home.get()))
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(testing_support::waitUntil([&] { return runningHelpers(home.get()).empty(); }, 15s));
}
} // namespace
