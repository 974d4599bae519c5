#include "helper/app/HelperLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/FileErrors.h"
#include "foundation/FileLinks.h"
#include "foundation/UserFolders.h"

juce::File HelperLock::defaultFile()
{
    // No home at all: no lock file (the helper runs unguarded) rather than one in "/".
    const auto folder = qvr::userApplicationDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile("Tessel Meter Helper.lock");
}

HelperLock::HelperLock(const juce::File& file)
{
    if (!file.getParentDirectory().createDirectory())
    {
        problem_ = "Couldn't create the folder " + file.getParentDirectory().getFullPathName();
        return;
    }
    // A link is followed only to a regular file: a device it names is never opened.
    if (const auto linked = qvr::checkLinkLeadsToAFile(file); linked.failed())
    {
        problem_ = linked.getErrorMessage();
        return;
    }
    // Nor is one in its place (opening a device can act on it): only a regular file is locked.
    struct stat info = {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        problem_ = "The file " + file.getFullPathName() + " " + qvr::describeFileKind(info.st_mode);
        return;
    }
    // Should one take its place meanwhile, O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(file.getFullPathName().toRawUTF8(),
                          O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        problem_ = "Couldn't open " + file.getFullPathName() + ": " + juce::String(std::strerror(errno));
        return;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        problem_ = file.getFullPathName() + " is not a regular file";
        ::close(fd);
        return;
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        heldElsewhere_ = errno == EWOULDBLOCK;
        if (!heldElsewhere_)
            problem_ = "Couldn't lock " + file.getFullPathName() + ": " + juce::String(std::strerror(errno));
        ::close(fd);
        return;
    }
    fd_ = fd;
}

HelperLock::~HelperLock()
{
    release();
}

void HelperLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_); // the lock goes with the file
    fd_ = -1;
}
