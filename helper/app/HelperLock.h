#pragma once

#include <juce_core/juce_core.h>

// One helper per user: every helper holds an exclusive lock (flock) on one file of the user's
// while it serves, and a helper that finds it held ends at once. Plug-in hosts started at the
// same moment each open a helper when none is advertised yet; without the lock each of them
// would stay, advertised beside the others. The lock goes with the holder's open file, so a
// helper that dies leaves it free for the next one.
class HelperLock
{
public:
    // The user's lock file: "Tessel Meter Helper.lock" in the user's application data folder
    // ("~/.config" on Linux, "~/Library" on macOS).
    static juce::File defaultFile();

    // Tries once, without waiting.
    explicit HelperLock(const juce::File& file = defaultFile());
    ~HelperLock();
    HelperLock(const HelperLock&) = delete;
    HelperLock& operator=(const HelperLock&) = delete;

    // True when another helper holds the lock. A file that cannot be opened (a folder that
    // cannot be written) guards nothing: the helper then runs unguarded, as it did before.
    bool anotherHelperHoldsIt() const { return heldElsewhere_; }
    bool isHeld() const { return fd_ >= 0; }
    // What went wrong when the file could not be opened; empty otherwise.
    const juce::String& getProblem() const { return problem_; }

    // Lets go, so that a helper started while this one stops can take over.
    void release();

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
    juce::String problem_;
};
