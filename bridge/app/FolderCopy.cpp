/*
 * Copies a folder tree depth first with POSIX calls, on a worker thread when started through
 * FolderCopyJob. copy() runs a Copier into a partial folder, then renames that or deletes it.
 * Within Copier, copyFolder and copyEntry call each other down the tree, and a false result
 * unwinds the whole recursion. The stop flag is polled between entries and between blocks of a
 * file, and the result travels back to the message thread as a queued call.
 */
#include "bridge/app/FolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace folder_copy
{
namespace
{
// Far more than a set-up folder holds; a folder tree past it is no set-up folder.
constexpr int kMaxEntries = 100000;

using FolderKey = std::pair<dev_t, ino_t>;

juce::String reason(int error)
{
    return juce::String(std::strerror(error));
}

class Copier
{
public:
    Copier(const std::atomic<bool>& stop, Result& result) : stop_(stop), result_(result) {}

    // Copies the folder `from` (already known to be one, `key`) into the new folder `to`.
    bool copyFolder(const juce::String& from, const juce::String& to, FolderKey key)
    {
        // A folder that already exists is accepted and filled.
        if (::mkdir(to.toRawUTF8(), 0755) != 0 && errno != EEXIST)
            return fail("cannot make the folder " + to + ": " + reason(errno));
        DIR* dir = ::opendir(from.toRawUTF8());
        if (dir == nullptr)
            return fail("cannot read the folder " + from + ": " + reason(errno));
        std::vector<juce::String> names;
        // readdir returns null both at the end and on an error; only a changed errno tells them
        // apart.
        errno = 0;
        // Names are gathered first so that the directory is closed before the recursion; deep
        // trees then do not hold one open handle per level.
        while (const dirent* entry = ::readdir(dir))
        {
            const juce::String name = juce::CharPointer_UTF8(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        // Saved at once, because closedir may change errno.
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0)
            return fail("cannot read the folder " + from + ": " + reason(readError));

        // Holds only the folders on the current path, not all those visited. Two links to one
        // folder side by side are therefore both copied, while a link to a parent is caught as a
        // loop.
        ancestors_.insert(key);
        bool ok = true;
        for (const auto& name : names)
        {
            if (stop_.load())
            {
                ok = fail("the copy was stopped");
                break;
            }
            // Counts over the whole tree, skipped entries and subfolders included; entry 100001
            // ends the copy.
            if (++entries_ > kMaxEntries)
            {
                ok = fail("the folder holds more than " + juce::String(kMaxEntries) + " entries");
                break;
            }
            if (!copyEntry(from + "/" + name, to + "/" + name))
            {
                ok = false;
                break;
            }
        }
        ancestors_.erase(key);
        return ok;
    }

private:
    bool copyEntry(const juce::String& from, const juce::String& to)
    {
        struct stat own = {};
        if (::lstat(from.toRawUTF8(), &own) != 0)
            return fail("cannot read " + from + ": " + reason(errno));
        struct stat info = own;
        // A link is taken for what it leads to.
        if (S_ISLNK(own.st_mode) && ::stat(from.toRawUTF8(), &info) != 0)
            return skip(from, "a link to nothing (" + reason(errno) + ")");
        if (S_ISDIR(info.st_mode))
        {
            // Device and inode identify a folder whatever path or link led to it; an inode number
            // alone is unique only within one file system.
            const FolderKey key{info.st_dev, info.st_ino};
            if (ancestors_.count(key) > 0)
                return skip(from, "a link back into a folder being copied");
            return copyFolder(from, to, key);
        }
        if (!S_ISREG(info.st_mode))
            return skip(from, "not a regular file or folder");
        return copyFile(from, to);
    }

    bool copyFile(const juce::String& from, const juce::String& to)
    {
        // Not blocking while opening: what was a file a moment ago may be a pipe now.
        const int in = ::open(from.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (in < 0)
            return fail("cannot open " + from + ": " + reason(errno));
        struct stat info = {};
        // Asked of the open descriptor, so the answer holds for the very file that is read, even
        // if the path has been replaced since copyEntry looked.
        if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode))
        {
            ::close(in);
            return skip(from, "not a regular file");
        }
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
        // O_NOFOLLOW makes the open fail if a link stands at the target name. The mask passes on
        // the permission bits, such as execute, but not set-user-ID; the umask still applies. A
        // read-only mode does not hinder writing through this descriptor.
        const int out = ::open(to.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                               info.st_mode & 0777);
        if (out < 0)
        {
            const int error = errno;
            ::close(in);
            return fail("cannot write " + to + ": " + reason(error));
        }
        char buffer[65536];
        bool ok = true;
        while (ok)
        {
            if (stop_.load())
            {
                ok = fail("the copy was stopped");
                break;
            }
            const ssize_t got = ::read(in, buffer, sizeof(buffer));
            if (got == 0)
                break;
            if (got < 0)
            {
                if (errno != EINTR)
                    ok = fail("cannot read " + from + ": " + reason(errno));
                continue;
            }
            // write may take less than asked: if 40000 of 65536 bytes go out, the next call sends
            // the remaining 25536 from offset 40000.
            for (ssize_t written = 0; ok && written < got;)
            {
                const ssize_t put = ::write(out, buffer + written, static_cast<size_t>(got - written));
                if (put < 0 && errno == EINTR)
                    continue;
                // A write of 0 bytes sets no errno, so it is reported as a full disk instead of
                // looping for ever.
                if (put <= 0)
                    ok = fail("cannot write " + to + ": " + reason(put < 0 ? errno : ENOSPC));
                else
                    written += put;
            }
        }
        ::close(in);
        // Some file systems report a failed write only at close, so the file counts as copied only
        // after this.
        if (::close(out) != 0 && ok)
            ok = fail("cannot write " + to + ": " + reason(errno));
        if (ok)
            ++result_.files;
        return ok;
    }

    // Returns true so that the copy goes on; a skipped entry does not make the result a failure.
    bool skip(const juce::String& path, const juce::String& why)
    {
        result_.skipped.add(path + ": " + why);
        return true;
    }

    // Keeps the first reason, and returns false so that callers can record and pass on the failure
    // in one statement.
    bool fail(const juce::String& why)
    {
        if (result_.failure.isEmpty())
            result_.failure = why;
        return false;
    }

    const std::atomic<bool>& stop_;
    Result& result_;
    std::set<FolderKey> ancestors_;
    int entries_ = 0;
};
} // namespace

Result copy(const juce::File& from, const juce::File& to, const std::atomic<bool>& stop)
{
    Result result;
    struct stat info = {};
    // stat follows a link, so the key handed to copyFolder is that of the real folder, and links
    // back to the top are recognised.
    if (::stat(from.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        result.failure = from.getFullPathName() + " is no folder";
        return result;
    }
    // Complete under a name of its own first; the new folder appears whole or not at all.
    const auto partial = to.getSiblingFile(to.getFileName() + ".partial").getNonexistentSibling(false);
    Copier copier(stop, result);
    const bool copied =
        copier.copyFolder(from.getFullPathName(), partial.getFullPathName(), {info.st_dev, info.st_ino});
    // Checked before the rename, which would silently replace an empty folder of that name.
    if (copied && to.exists())
        result.failure = to.getFullPathName() + " was made while the copy ran";
    else if (copied && ::rename(partial.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
        result.failure = "cannot name the copy " + to.getFullPathName() + ": " + reason(errno);
    if (!result.ok())
        // Holds only the folders and regular files made above, no links.
        partial.deleteRecursively(false);
    return result;
}
} // namespace folder_copy

FolderCopyJob::FolderCopyJob(const juce::File& from, const juce::File& to,
                             std::function<void(const folder_copy::Result&)> done)
{
    // The paths are captured by value because the caller's may be gone before the thread ends;
    // stop_ is reached through this, which the join in the destructor keeps valid.
    thread_ = std::thread(
        [this, from, to, done = std::move(done), wanted = wanted_]() mutable
        {
            juce::Thread::setCurrentThreadName("FolderCopy");
            folder_copy::Result result;
            // An exception leaving a thread's function would end the program, so it becomes a
            // failure text.
            try
            {
                result = folder_copy::copy(from, to, stop_);
            }
            catch (const std::exception& e)
            {
                result.failure = e.what();
            }
            // The queued call may run after the job is gone, so it holds its own share of the flag
            // and does not touch this.
            juce::MessageManager::callAsync(
                [wanted, done = std::move(done), result]
                {
                    if (*wanted && done)
                        done(result);
                });
        });
}

FolderCopyJob::~FolderCopyJob()
{
    *wanted_ = false;
    stop_.store(true);
    // The wait lasts until the copier next polls the flag. Destroying a thread that is still
    // joinable would terminate the program.
    if (thread_.joinable())
        thread_.join();
}
