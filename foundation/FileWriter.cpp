#include "foundation/FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/FileErrors.h"
#include "foundation/Trace.h"

namespace qvr
{
namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;

juce::String temporaryPrefix(const juce::File& target)
{
    return "." + target.getFileName() + ".saving";
}

// "<stem>_temp<hex>[ digits or (n)]<ext>": the library's temporary file of the target.
bool isLibraryTemporary(const juce::String& name, const juce::File& target)
{
    const auto prefix = target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    if (!name.startsWith(prefix) || !name.endsWith(extension) ||
        name.length() <= prefix.length() + extension.length())
        return false;
    const auto middle = name.substring(prefix.length(), name.length() - extension.length());
    return juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(middle[0])) >= 0 &&
           middle.containsOnly("0123456789abcdefABCDEF() ");
}

// Removes the file when no save holds its lock; a FIFO, a link or a folder is left alone.
void removeIfAbandoned(const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
        struct stat now = {};
        // Still the file that was locked (not a new temporary of the same name).
        if (::lstat(path, &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev &&
            ::unlink(path) == 0)
            TRACE(kTraceWord, "removeInterruptedSaves - removed %s", path);
    }
    ::close(fd);
}

// Opens a new temporary file beside the target, locked for this save. Gives -1 with errno set.
int createTemporary(const juce::File& target, juce::File& temporary)
{
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto number = juce::String(static_cast<int>(::getpid())) +
                            (attempt == 0 ? juce::String() : "-" + juce::String(attempt));
        temporary = folder.getChildFile(temporaryPrefix(target) + number + ".tmp");
        const auto path = temporary.getFullPathName().toRawUTF8();
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Locked at once; should another save's clean-up have taken it in between, the path
        // no longer names this file and the next name is tried.
        struct stat mine = {};
        struct stat named = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(path, &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable.
void syncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL))
        TRACE(kTraceWord, "replaceFileContents - could not sync the folder %s: %s",
              folder.getFullPathName().toRawUTF8(), std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
}
} // namespace

bool isTemporaryOfSave(const juce::String& fileName, const juce::File& target)
{
    const auto prefix = temporaryPrefix(target);
    if (!fileName.startsWith(prefix) || !fileName.endsWith(".tmp"))
        return false;
    const auto middle = fileName.substring(prefix.length(), fileName.length() - 4);
    return middle.isNotEmpty() && middle.containsOnly("0123456789-");
}

void removeInterruptedSaves(const juce::File& target, bool alsoLibraryTemporaries)
{
    const auto folder = target.getParentDirectory();
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;
    juce::StringArray names;
    while (const auto* entry = ::readdir(dir))
    {
        const auto name = juce::String::fromUTF8(entry->d_name);
        if (isTemporaryOfSave(name, target) || (alsoLibraryTemporaries && isLibraryTemporary(name, target)))
            names.add(name);
    }
    ::closedir(dir);
    for (const auto& name : names)
        removeIfAbandoned(folder.getChildFile(name));
}

juce::Result replaceFileContents(const juce::File& target, const void* data, size_t size,
                                 const std::function<void()>& beforeReplace)
{
    const auto folder = target.getParentDirectory();
    const auto targetPath = target.getFullPathName();
    struct stat old = {};
    const bool hadFile = ::stat(targetPath.toRawUTF8(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
        return juce::Result::fail("Couldn't write " + targetPath + ": a folder of that name is in the way");

    removeInterruptedSaves(target);
    juce::File temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0)
        return juce::Result::fail("Couldn't create a file in " + folder.getFullPathName() + ": " +
                                  describeFileError(errno));
    const auto failed = [&](const juce::String& what)
    {
        const auto why = describeFileError(errno);
        ::unlink(temporary.getFullPathName().toRawUTF8());
        ::close(fd);
        return juce::Result::fail(what + targetPath + ": " + why);
    };

    if (hadFile && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    if (!writeAll(fd, static_cast<const char*>(data), size))
        return failed("Couldn't write ");
    if (::fsync(fd) != 0)
        return failed("Couldn't write ");
    if (beforeReplace)
        beforeReplace();
    // rename() replaces the target in one step: the file is either the old one or the new.
    if (std::rename(temporary.getFullPathName().toRawUTF8(), targetPath.toRawUTF8()) != 0)
        return failed("Couldn't replace ");
    ::close(fd);
    syncFolder(folder);
    return juce::Result::ok();
}

juce::Result replaceFileWithText(const juce::File& target, const juce::String& text,
                                 const std::function<void()>& beforeReplace)
{
    const auto* utf8 = text.toRawUTF8();
    return replaceFileContents(target, utf8, std::strlen(utf8), beforeReplace);
}
} // namespace qvr
