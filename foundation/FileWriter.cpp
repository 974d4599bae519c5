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
#include "foundation/FileLinks.h"
#include "foundation/FileReader.h"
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

juce::String shownName(const juce::File& target, const juce::File& real)
{
    return real == target ? target.getFullPathName()
                          : target.getFullPathName() + " (a link to " + real.getFullPathName() + ")";
}

juce::Result failedToWrite(const juce::File& target, const juce::File& real, int errorNumber)
{
    return juce::Result::fail("Couldn't write " + shownName(target, real) + ": " +
                              describeFileError(errorNumber));
}

// Exchanges two files in one step; -1 with errno EINVAL, ENOSYS or ENOTSUP where the system
// or the disk cannot.
int exchangeFiles(const char* from, const char* to)
{
#if defined(__linux__)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
#elif defined(__APPLE__)
    return ::renamex_np(from, to, RENAME_SWAP);
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The new contents, whole and synced, in a temporary file beside the file they replace.
struct WrittenTemporary
{
    juce::Result result = juce::Result::ok();
    juce::File file;
    int fd = -1;

    const char* path() const { return file.getFullPathName().toRawUTF8(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void remove()
    {
        ::unlink(path());
        close();
    }
    // Removes the temporary after a failure; the result names it, with errno's words.
    juce::Result discard(const juce::String& what, const juce::File& target, const juce::File& real)
    {
        const auto why = describeFileError(errno);
        remove();
        return juce::Result::fail(what + shownName(target, real) + ": " + why);
    }
};

WrittenTemporary writeTemporary(const juce::File& target, const juce::File& real, const void* data,
                                size_t size)
{
    WrittenTemporary temporary;
    struct stat old = {};
    const bool hadFile = ::stat(real.getFullPathName().toRawUTF8(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
    {
        temporary.result = juce::Result::fail("Couldn't write " + shownName(target, real) +
                                              ": a folder of that name is in the way");
        return temporary;
    }
    // A link is saved through only into a regular file: a node it names (a device, a FIFO) is
    // no file of this program's to replace.
    if (hadFile && real != target && !S_ISREG(old.st_mode))
    {
        temporary.result = juce::Result::fail("Couldn't write " + shownName(target, real) + ": " +
                                              real.getFullPathName() + " " + describeFileKind(old.st_mode));
        return temporary;
    }
    removeInterruptedSaves(real);
    temporary.fd = createTemporary(real, temporary.file);
    if (temporary.fd < 0)
    {
        temporary.result =
            juce::Result::fail("Couldn't create a file in " + real.getParentDirectory().getFullPathName() +
                               ": " + describeFileError(errno));
        return temporary;
    }
    if (hadFile && S_ISREG(old.st_mode))
        ::fchmod(temporary.fd, old.st_mode & 07777);
    if (!writeAll(temporary.fd, static_cast<const char*>(data), size) || ::fsync(temporary.fd) != 0)
        temporary.result = temporary.discard("Couldn't write ", target, real);
    return temporary;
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
    // A linked file's saves leave theirs beside the file it names; saves before they went
    // through the link left theirs beside the link.
    const auto named = fileNamedBy(target);
    juce::Array<juce::File> places{named};
    if (named != target)
        places.add(target);
    for (const auto& file : places)
    {
        const auto folder = file.getParentDirectory();
        DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            continue;
        juce::StringArray names;
        while (const auto* entry = ::readdir(dir))
        {
            const auto name = juce::String::fromUTF8(entry->d_name);
            if (isTemporaryOfSave(name, file) || (alsoLibraryTemporaries && isLibraryTemporary(name, file)))
                names.add(name);
        }
        ::closedir(dir);
        for (const auto& name : names)
            removeIfAbandoned(folder.getChildFile(name));
    }
}

juce::Result replaceFileContents(const juce::File& target, const void* data, size_t size,
                                 const std::function<void()>& beforeReplace)
{
    juce::File real;
    const auto followed = followLinks(target, real);
    if (followed.failed())
        return failedToWrite(target, target, ELOOP);
    auto temporary = writeTemporary(target, real, data, size);
    if (temporary.result.failed())
        return temporary.result;
    if (beforeReplace)
        beforeReplace();
    // rename() replaces the target in one step: the file is either the old one or the new.
    if (std::rename(temporary.path(), real.getFullPathName().toRawUTF8()) != 0)
        return temporary.discard("Couldn't replace ", target, real);
    temporary.close();
    syncFolder(real.getParentDirectory());
    return juce::Result::ok();
}

FileSnapshot takeSnapshot(const juce::File& file)
{
    FileSnapshot snapshot;
    struct stat info = {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
        return snapshot; // missing, or a dangling link
    snapshot.kind =
        readFileBytes(file, snapshot.bytes).wasOk() ? FileSnapshot::Kind::bytes : FileSnapshot::Kind::other;
    return snapshot;
}

ConditionalReplace replaceFileIfUnchanged(const juce::File& target, const void* data, size_t size,
                                          const FileSnapshot& expected,
                                          const std::function<void()>& beforeReplace)
{
    ConditionalReplace out;
    juce::File real;
    if (followLinks(target, real).failed())
    {
        out.result = failedToWrite(target, target, ELOOP);
        return out;
    }
    auto temporary = writeTemporary(target, real, data, size);
    if (temporary.result.failed())
    {
        out.result = temporary.result;
        return out;
    }
    if (beforeReplace)
        beforeReplace();

    const auto realPath = real.getFullPathName().toRawUTF8();
    // Where the one-step way is missing (another system, a disk without it): the file is
    // looked at once more just before it is replaced.
    const auto replaceIfStillExpected = [&]
    {
        const auto now = takeSnapshot(real);
        if (now != expected)
        {
            out.changedUnder = true;
            out.found = now;
            temporary.remove();
        }
        else if (std::rename(temporary.path(), realPath) == 0)
            out.placed = true;
        else
            out.result = temporary.discard("Couldn't replace ", target, real);
    };

    if (expected.kind == FileSnapshot::Kind::missing)
    {
        // A new link to the new file is made only where no file is: it fails when another
        // program created one since.
        if (::link(temporary.path(), realPath) == 0)
        {
            out.placed = true;
            temporary.remove();
        }
        else if (errno == EEXIST)
        {
            out.changedUnder = true;
            out.found = takeSnapshot(real);
            temporary.remove();
        }
        else
            replaceIfStillExpected();
    }
    else if (expected.kind == FileSnapshot::Kind::bytes)
    {
        if (exchangeFiles(temporary.path(), realPath) == 0)
        {
            // The old file is now where the temporary was: it must be what was expected.
            out.placed = true;
            const auto displaced = takeSnapshot(temporary.file);
            if (displaced != expected)
            {
                out.changedUnder = true;
                out.found = displaced;
            }
            temporary.remove();
        }
        else if (errno == ENOENT)
        {
            out.changedUnder = true; // the file went
            temporary.remove();
        }
        else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
            replaceIfStillExpected();
        else
            out.result = temporary.discard("Couldn't replace ", target, real);
    }
    else if (std::rename(temporary.path(), realPath) == 0)
        out.placed = true;
    else
        out.result = temporary.discard("Couldn't replace ", target, real);

    temporary.close();
    if (out.placed)
        syncFolder(real.getParentDirectory());
    return out;
}

juce::Result replaceFileWithText(const juce::File& target, const juce::String& text,
                                 const std::function<void()>& beforeReplace)
{
    const auto* utf8 = text.toRawUTF8();
    return replaceFileContents(target, utf8, std::strlen(utf8), beforeReplace);
}
} // namespace qvr
