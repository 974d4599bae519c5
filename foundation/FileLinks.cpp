#include "foundation/FileLinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/FileErrors.h"

namespace qvr
{
namespace
{
// As many links in a row as the system itself follows before it gives up.
constexpr int kMaxLinksFollowed = 40;
} // namespace

juce::Result followLinks(const juce::File& path, juce::File& named)
{
    named = path;
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed)
    {
        const auto current = named.getFullPathName();
        struct stat info = {};
        if (::lstat(current.toRawUTF8(), &info) != 0 || !S_ISLNK(info.st_mode))
            return juce::Result::ok(); // no link here (missing, or a folder on the way fails later)
        char buffer[4096];
        const auto length = ::readlink(current.toRawUTF8(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            return juce::Result::ok();
        const auto target = juce::String::fromUTF8(buffer, static_cast<int>(length));
        named = named.getParentDirectory().getChildFile(target);
    }
    return juce::Result::fail("The file " + path.getFullPathName() +
                              " can't be used: " + describeFileError(ELOOP));
}

juce::File fileNamedBy(const juce::File& path)
{
    juce::File named;
    return followLinks(path, named).wasOk() ? named : path;
}

juce::Result checkLinkLeadsToAFile(const juce::File& path)
{
    struct stat info = {};
    if (::lstat(path.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISLNK(info.st_mode))
        return juce::Result::ok();
    juce::File named;
    const auto followed = followLinks(path, named);
    if (followed.failed())
        return followed;
    // Missing (a dangling link) or out of reach: what comes next says so, and creates no node.
    if (::stat(named.getFullPathName().toRawUTF8(), &info) != 0 || S_ISREG(info.st_mode))
        return juce::Result::ok();
    return juce::Result::fail("The file " + path.getFullPathName() + " is a link to " +
                              named.getFullPathName() + ", which " +
                              describeFileKind(static_cast<unsigned int>(info.st_mode)));
}
} // namespace qvr
