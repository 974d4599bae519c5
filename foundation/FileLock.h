#pragma once

#include <chrono>

#include <juce_core/juce_core.h>

// An exclusive lock between processes, held with the system's own file locking (flock) on a
// file of the user's own, beside what it guards (the settings file, the bridge's identity):
// never in the machine's shared temporary folders, where any local user can plant a file or a
// link under a name known beforehand.
//
// The file is opened without following a link and only when it is a regular file the user
// owns: a link in its place (dangling, or naming a device or another user's file) makes no
// program create the file it names or open a device; a FIFO or device in its place is never
// opened. It is opened close-on-exec, so a program the holder starts never holds the lock
// after it. The lock goes with the open file: it is freed when the holder lets go or ends,
// however it ends; the file stays, as only its lock tells whether it is in use.
//
// Two FileLocks of one file exclude each other, also inside one process. Not thread-safe: one
// owner uses a FileLock (the locks between its owners are the point).
namespace qvr
{
class FileLock
{
public:
    enum class Outcome
    {
        held,          // this object holds the lock now
        heldElsewhere, // another holder did not let go in time
        unusable       // the file cannot be a lock (see getProblem)
    };

    // The folder is not made here: it is the folder of what the lock guards.
    explicit FileLock(juce::File file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock (creating its file with permissions for the user alone when there is
    // none), waiting at most `patience` for another holder to let go; zero tries once. Held
    // already, it stays held.
    Outcome acquire(std::chrono::milliseconds patience = std::chrono::milliseconds(0));
    bool isHeld() const noexcept { return fd_ >= 0; }
    void release();

    // The open lock file while it is held (a holder may keep a few bytes of its own in it);
    // -1 otherwise.
    int descriptor() const noexcept { return fd_; }
    const juce::File& getFile() const noexcept { return file_; }
    // Why the file could not be a lock at the last acquire; empty otherwise.
    const juce::String& getProblem() const noexcept { return problem_; }

    // The lock of the file `guarded`: "<its name>.lock" beside it.
    static juce::File besideFile(const juce::File& guarded);

private:
    juce::File file_;
    int fd_ = -1;
    juce::String problem_;
};
} // namespace qvr
