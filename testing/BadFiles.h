#pragma once

// Files that must not crash, hang or lose anything: a small disk of the test's own, nearly
// full; XML nested deeper than any parser's stack; a FIFO, a device node or a socket where a
// file should be.

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "testing/ForkedChild.h"

namespace testing_support
{
// Mounts a tmpfs of `kibibytes` on the (empty) folder, visible to this process only: it
// enters a mount namespace of its own first, so call it in a forked child (runInChild).
// False where that is not allowed (not root); the test then skips.
inline bool mountSmallDisk(const juce::File& folder, int kibibytes)
{
    if (!folder.createDirectory() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const auto options = "size=" + std::to_string(kibibytes) + "k";
    return ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0;
}

// The bytes still free on the disk that holds the folder.
inline juce::int64 freeBytes(const juce::File& folder)
{
    struct statvfs info = {};
    if (::statvfs(folder.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return static_cast<juce::int64>(info.f_bavail) * static_cast<juce::int64>(info.f_frsize);
}

// Makes the (existing) folder read-only for this process and its children, as a read-only disk
// would be: it enters a mount namespace of its own first, so call it in a forked child
// (runInChild). False where that is not allowed (not root); the test then skips.
inline bool mountReadOnly(const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Fills the disk of the folder with one file until about `bytesLeft` stay free (to the block).
inline bool fillDiskLeaving(const juce::File& folder, juce::int64 bytesLeft)
{
    const auto toFill = freeBytes(folder) - bytesLeft;
    if (toFill < 0)
        return false;
    const auto filler = folder.getChildFile("filler");
    juce::MemoryBlock block(static_cast<size_t>(toFill), true);
    filler.replaceWithData(block.getData(), block.getSize());
    const auto left = freeBytes(folder);
    return left >= bytesLeft - 4096 && left <= bytesLeft + 4096;
}

// The table of a nearly full disk, as it lost files: in a child, a 256 KiB tmpfs at `disk`
// (skipped where it cannot be mounted), and for 4, 8 and 12 KiB left free and new files of
// 6,000, 10,000 and 14,000 bytes: `writeOld` writes the good old file, the disk is filled, and
// `saveFails` saves a new file of that size, checks the outcome and says whether the save
// failed. At least three must fail, or the table shows nothing.
inline void runNearlyFullDiskCases(const juce::File& disk, const std::function<void()>& writeOld,
                                   const std::function<bool(int size)>& saveFails)
{
    const auto child = runInChild(
        [&]
        {
            if (!mountSmallDisk(disk, 256))
            {
                std::printf("no private tmpfs here (needs root): skipped\n");
                return;
            }
            int failures = 0;
            for (const int freeKiB : {4, 8, 12})
                for (const int size : {6000, 10000, 14000})
                {
                    SCOPED_TRACE(juce::String(freeKiB) + " KiB free, " + juce::String(size) + " bytes");
                    disk.getChildFile("filler").deleteFile();
                    writeOld();
                    ASSERT_TRUE(fillDiskLeaving(disk, freeKiB * 1024));
                    failures += saveFails(size) ? 1 : 0;
                    // The old file and the filler; the lock that saves take turns on stays
                    // by design (an empty file).
                    int files = 0;
                    for (const auto& file : disk.findChildFiles(juce::File::findFiles, false, "*"))
                        files += file.getFileName().endsWith(".lock") && file.getSize() == 0 ? 0 : 1;
                    EXPECT_EQ(files, 2) << "a file left over";
                }
            EXPECT_GE(failures, 3) << "the disk was never too full: the test shows nothing";
        },
        ChildOptions{false, std::chrono::milliseconds(60000)});
    EXPECT_TRUE(child.passed) << child.outcome;
}

// `depth` nested elements inside the root element.
inline juce::String deeplyNestedXml(int depth, const juce::String& root = "PROPERTIES")
{
    return "<" + root + ">" + juce::String::repeatedString("<a>", depth) +
           juce::String::repeatedString("</a>", depth) + "</" + root + ">";
}

inline bool makeFifo(const juce::File& file)
{
    return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
}

inline bool isFifo(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A character device node of the test's own, in its folder (never one of /dev), with the
// numbers of the null device, so that nothing can come of opening it. Needs root (mknod);
// false elsewhere, and the test skips.
inline bool makeDeviceNode(const juce::File& file)
{
    return ::mknod(file.getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// A Unix socket's file at the path (the socket itself is closed again; its file stays).
inline bool makeSocketFile(const juce::File& file)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// What stands at a path, to see it untouched afterwards: its kind and numbers, its inode and
// its change time (a rename, a new link or a write to its inode changes that).
struct NodeIdentity
{
    bool exists = false;
    mode_t mode = 0;
    dev_t numbers = 0;
    ino_t inode = 0;
    long changedSeconds = 0;
    long changedNanoseconds = 0;

    bool operator==(const NodeIdentity& other) const
    {
        return exists == other.exists && mode == other.mode && numbers == other.numbers &&
               inode == other.inode && changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
    std::string describe() const
    {
        if (!exists)
            return "nothing";
        return "mode " + std::to_string(mode) + ", device numbers " + std::to_string(numbers) + ", inode " +
               std::to_string(inode) + ", changed " + std::to_string(changedSeconds) + "." +
               std::to_string(changedNanoseconds);
    }
};

inline NodeIdentity identityOf(const juce::File& file)
{
    NodeIdentity identity;
    struct stat info = {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return identity;
    identity.exists = true;
    identity.mode = info.st_mode;
    identity.numbers = info.st_rdev;
    identity.inode = info.st_ino;
    identity.changedSeconds = static_cast<long>(info.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<long>(info.st_ctim.tv_nsec);
    return identity;
}
} // namespace testing_support
