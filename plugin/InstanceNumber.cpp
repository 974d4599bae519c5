/*
 * Gives each live instance a number from one process-wide set behind a mutex, taken at
 * construction and freed at destruction.
 */
#include "plugin/InstanceNumber.h"

#include <mutex>
#include <set>

#include "plugin/Edition.h"

namespace
{
std::mutex& numbersLock()
{
    static std::mutex lock;
    return lock;
}

// Numbers held by the live instances of this process.
std::set<int>& takenNumbers()
{
    static std::set<int> taken;
    return taken;
}

// The set is ordered, so the first mismatch is the lowest gap: 1, 2 and 4 held give 3. One lock
// spans search and insertion, or two threads could take the same number.
int takeLowestFree()
{
    std::lock_guard<std::mutex> lock(numbersLock());
    auto& taken = takenNumbers();
    int number = 1;
    for (int held : taken)
    {
        if (held != number)
            break;
        ++number;
    }
    taken.insert(number);
    return number;
}
} // namespace

InstanceNumber::InstanceNumber() : value_(takeLowestFree()) {}

InstanceNumber::~InstanceNumber()
{
    std::lock_guard<std::mutex> lock(numbersLock());
    takenNumbers().erase(value_);
}

juce::String InstanceNumber::fallbackName() const
{
    return juce::String(edition::sDisplayName) + " " + juce::String(value_);
}
