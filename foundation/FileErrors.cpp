/*
 * Turns errno values and stat modes into sentence fragments, which callers append to a message
 * that already names the file, hence no capital or full stop.
 */
#include "foundation/FileErrors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qvr
{
juce::String describeFileError(int errorNumber)
{
    switch (errorNumber)
    {
    case ENOSPC:
        return "the disk is full";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EROFS:
        return "the disk is read-only";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOENT:
        return "it does not exist";
    case EFBIG:
        return "the file is too large for the disk";
    case EIO:
        return "the disk reported an input/output error";
    // Also passed in by followLinks when it gives up counting links, without any system call
    // having failed.
    case ELOOP:
        return "its links lead round in a loop";
    default:
        // The String copies the text at once, since strerror may reuse its buffer.
        return juce::String(std::strerror(errorNumber));
    }
}

juce::String describeFileKind(unsigned int mode)
{
    if (S_ISDIR(mode))
        return "is a folder, not a file";
    if (S_ISFIFO(mode))
        return "is a named pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a file";
    if (S_ISSOCK(mode))
        return "is a socket, not a file";
    // A regular file's mode would end here too, as nothing above tests for it.
    return "is not a regular file";
}
} // namespace qvr
