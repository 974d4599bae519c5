#include "testing/TestSupport.h"

#include <thread>

#include <juce_events/juce_events.h>

namespace testing_support
{
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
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

TempDirectory::TempDirectory()
    : dir_(juce::File::getSpecialLocation(juce::File::tempDirectory)
               .getNonexistentChildFile("tessel-test", "", false))
{
    dir_.createDirectory();
}

TempDirectory::~TempDirectory()
{
    dir_.deleteRecursively();
}

bool insideTestNetwork()
{
    return juce::SystemStats::getEnvironmentVariable("TESSEL_TEST_NETNS", {}) == "1";
}
} // namespace testing_support
