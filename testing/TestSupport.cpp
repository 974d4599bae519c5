#include "testing/TestSupport.h"

#include <stdlib.h>

#include <string>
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

// mkdtemp creates the folder under a name no other process can get: test processes run in
// parallel, and a name merely checked to be free could be taken by two of them at once
// (they then shared one home and overwrote each other's settings file).
TempDirectory::TempDirectory()
{
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::string pattern = base.getChildFile("tessel-test-XXXXXX").getFullPathName().toStdString();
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
} // namespace testing_support
