#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include <juce_core/juce_core.h>

namespace testing_support
{
// Runs the JUCE message loop until the condition holds or the timeout passes;
// returns whether the condition held.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Runs the JUCE message loop for the time, whatever happens (timers, repaints, posted calls).
void pumpFor(std::chrono::milliseconds time);

// Waits (without pumping messages) until the condition holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A fresh, empty directory that is deleted with the object.
class TempDirectory
{
public:
    TempDirectory();
    ~TempDirectory();
    const juce::File& get() const { return dir_; }
    juce::File file(const juce::String& name) const { return dir_.getChildFile(name); }

private:
    juce::File dir_;
};

// True when the tests run inside the private test network (scripts/netns-run.sh).
bool insideTestNetwork();

// True inside one private test network of the run's own (scripts/netns-run.sh), but not on
// the two studio machines of scripts/two-machines-run.sh: there the binary runs in both
// studios at once and each studio's daemon sees what the other advertises, so a test that
// needs the network to itself would meet its own twin's services.
bool insideOneTestNetwork();

// The TCP ports this process listens on (Linux: its sockets in /proc/self/fd matched with
// the listening entries of /proc/net/tcp and tcp6). Tells a server of this process from one
// that another process advertises.
std::set<uint16_t> listeningPortsOfThisProcess();
} // namespace testing_support
