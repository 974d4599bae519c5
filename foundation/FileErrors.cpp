#include "foundation/FileErrors.h"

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
    case ELOOP:
        return "its links lead round in a loop";
    default:
        return juce::String(std::strerror(errorNumber));
    }
}
} // namespace qvr
