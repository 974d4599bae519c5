/*
 * Gives tests two polling waits, a temporary folder tied to an object's life, and queries of the
 * environment and of /proc. Conditions that depend on JUCE messages or timers need pumpUntil();
 * waitUntil() only sleeps, so it suits what other threads bring about.
 */
#include "testing/TestSupport.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <juce_events/juce_events.h>

namespace testing_support
{
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it counts even with a timeout of zero and
    // once more after the last slice. A call can overrun its timeout by about one slice.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(time.count()));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// mkdtemp creates the folder under a name no other process can get: test processes run in
// parallel, and a name merely checked to be free could be taken by two of them at once
// (they then shared one home and overwrote each other's settings file).
TempDirectory::TempDirectory()
{
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::string pattern = base.getChildFile("tessel-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp() writes the chosen name over the six X's, hence the writable string. When it fails,
    // dir_ stays an empty File.
    if (::mkdtemp(pattern.data()) != nullptr)
        dir_ = juce::File(pattern);
}

TempDirectory::~TempDirectory()
{
    dir_.deleteRecursively();
}

bool insideTestNetwork()
{
    return juce::SystemStats::getEnvironmentVariable("TESSEL_TEST_NETNS", {}) == "1";
}

bool insideOneTestNetwork()
{
    return insideTestNetwork() &&
           juce::SystemStats::getEnvironmentVariable("TESSEL_STUDIO_ROLE", {}).isEmpty();
}
std::set<uint16_t> listeningPortsOfThisProcess()
{
    std::set<std::string> socketInodes;
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(fds))
        {
            char target[128] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink() adds no terminator and returns -1 for entries that are no links, such as
            // "."; the text is then empty and fails the prefix test before back() is reached.
            const auto length = readlink(link.c_str(), target, sizeof(target) - 1);
            const std::string text(target, length > 0 ? static_cast<size_t>(length) : 0);
            if (text.rfind("socket:[", 0) == 0 && text.back() == ']')
                socketInodes.insert(text.substr(8, text.size() - 9));
        }
        closedir(fds);
    }
    std::set<uint16_t> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        juce::StringArray lines;
        lines.addLines(juce::File(table).loadFileAsString());
        for (int i = 1; i < lines.size(); ++i)
        {
            auto fields = juce::StringArray::fromTokens(lines[i].trim(), " ", {});
            // The columns are padded with runs of spaces, whose empty tokens would shift the field
            // numbers.
            fields.removeEmptyStrings();
            // local address:port, remote, state ("0A" listening), ..., inode in field 9.
            if (fields.size() < 10 || fields[3] != "0A" || socketInodes.count(fields[9].toStdString()) == 0)
                continue;
            // The port is in hexadecimal: "0100007F:1F90" gives 0x1F90, 8080. A port found in both
            // tables is kept once.
            ports.insert(
                static_cast<uint16_t>(fields[1].fromLastOccurrenceOf(":", false, false).getHexValue32()));
        }
    }
    return ports;
}
} // namespace testing_support
