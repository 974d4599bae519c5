#include "foundation/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "foundation/FileErrors.h"

namespace qvr
{
namespace
{
// The platform's part: POSIX calls, the same on Linux and macOS.
namespace posix
{
// The lock file opened for locking, or -1 with `problem` saying why it cannot be one.
int openLockFile(const juce::File& file, juce::String& problem)
{
    const auto path = file.getFullPathName();
    // What stands at the name is looked at first: a device or FIFO is never opened (opening a
    // device can act on it), a link never followed.
    struct stat info = {};
    if (::lstat(path.toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        problem = "The file " + path + " " +
                  (S_ISLNK(info.st_mode) ? juce::String("is a link; a lock is not taken through a link")
                                         : describeFileKind(info.st_mode));
        return -1;
    }
    // Should something take its place meanwhile: no link is followed (O_NOFOLLOW), a FIFO
    // does not hold up the open (O_NONBLOCK), a terminal does not become this process's.
    int fd = -1;
    do
        fd =
            ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        problem = "Couldn't open " + path + ": " +
                  (errno == ELOOP ? juce::String("it is a link; a lock is not taken through a link")
                                  : describeFileError(errno));
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        problem = "The file " + path + " is not a regular file";
        ::close(fd);
        return -1;
    }
    // A file another user put there could be held by that user for as long as it likes.
    if (info.st_uid != ::geteuid())
    {
        problem = "The file " + path + " belongs to another user";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the lock was taken without waiting; `busy` says that another holder has it.
bool tryLock(int fd, bool& busy, int& error)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    busy = result != 0 && errno == EWOULDBLOCK;
    error = result != 0 ? errno : 0;
    return result == 0;
}

void closeLockFile(int fd)
{
    ::close(fd); // the lock goes with the open file
}
} // namespace posix

constexpr auto kRetryPause = std::chrono::milliseconds(5);
} // namespace

FileLock::FileLock(juce::File file) : file_(std::move(file)) {}

FileLock::~FileLock()
{
    release();
}

juce::File FileLock::besideFile(const juce::File& guarded)
{
    return guarded.getSiblingFile(guarded.getFileName() + ".lock");
}

FileLock::Outcome FileLock::acquire(std::chrono::milliseconds patience)
{
    if (fd_ >= 0)
        return Outcome::held;
    problem_.clear();
    if (file_ == juce::File())
    {
        problem_ = "No file to lock";
        return Outcome::unusable;
    }
    const int fd = posix::openLockFile(file_, problem_);
    if (fd < 0)
        return Outcome::unusable;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    for (;;)
    {
        bool busy = false;
        int error = 0;
        if (posix::tryLock(fd, busy, error))
        {
            fd_ = fd;
            return Outcome::held;
        }
        if (!busy)
        {
            problem_ = "Couldn't lock " + file_.getFullPathName() + ": " + describeFileError(error);
            posix::closeLockFile(fd);
            return Outcome::unusable;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
        {
            posix::closeLockFile(fd);
            return Outcome::heldElsewhere;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void FileLock::release()
{
    if (fd_ < 0)
        return;
    posix::closeLockFile(fd_);
    fd_ = -1;
}
} // namespace qvr
