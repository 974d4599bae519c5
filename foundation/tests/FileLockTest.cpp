// The lock between processes that guards the programs' files: one holder at a time, in one
// process and across processes alive and dead, a wait of the patience given, and nothing but
// a regular file of the user's own ever opened as one (no link followed, no device opened).
#include "foundation/FileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/BadFiles.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using qvr::FileLock;
using testing_support::TempDirectory;

TEST(FileLockTest, OneHolderAtATimeAlsoInOneProcessAndTheNextOnceItLetsGo)
{
    TempDirectory dir;
    const auto file = FileLock::besideFile(dir.file("Tool.settings"));
    EXPECT_EQ(file, dir.file("Tool.settings.lock"));

    FileLock first(file);
    ASSERT_EQ(first.acquire(), FileLock::Outcome::held) << first.getProblem();
    EXPECT_EQ(first.acquire(), FileLock::Outcome::held) << "held already, it stays held";
    struct stat info = {};
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "for the user alone";
    EXPECT_NE(::fcntl(first.descriptor(), F_GETFD) & FD_CLOEXEC, 0) << "a program it starts must not hold it";

    FileLock second(file);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.acquire(200ms), FileLock::Outcome::heldElsewhere);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "it waits its patience";
    EXPECT_TRUE(second.getProblem().isEmpty());
    EXPECT_EQ(second.descriptor(), -1);

    first.release();
    EXPECT_EQ(second.acquire(), FileLock::Outcome::held);
    EXPECT_TRUE(file.existsAsFile()) << "the file stays; only its lock tells it is in use";
}

// Another process's lock holds while it lives, also while this one waits, and goes with it
// however it ends.
TEST(FileLockTest, AnotherProcessHoldsItWhileItLivesAndItIsFreeOnceThatDies)
{
    TempDirectory dir;
    const auto file = dir.file("Tool.settings.lock");
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        FileLock lock(file);
        const char held = lock.acquire() == FileLock::Outcome::held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');

    FileLock lock(file);
    EXPECT_EQ(lock.acquire(), FileLock::Outcome::heldElsewhere);
    // Killed while this one waits: taken as soon as it is gone, well inside the patience.
    std::thread killer(
        [holder]
        {
            std::this_thread::sleep_for(300ms);
            ::kill(holder, SIGKILL);
        });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.acquire(10s), FileLock::Outcome::held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    killer.join();
    int status = 0;
    ::waitpid(holder, &status, 0);
}

// What stands at the lock's name is never followed, opened or waited on unless it is a regular
// file of the user's own: a planted link makes no file (nor a folder) where it points, a link
// to a file leaves that file unlocked, a device is never opened (opening one can act on it), a
// FIFO holds nothing up, and a file of another user (who could hold it for ever) is not used.
TEST(FileLockTest, OnlyARegularFileOfTheUsersOwnIsEverOpenedAsALock)
{
    TempDirectory dir;
    const auto target = dir.file("elsewhere/target");
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    const auto node = dir.file("elsewhere/node");
    const bool haveNode = testing_support::makeDeviceNode(node);
    struct Row
    {
        const char* what;
        std::function<bool(const juce::File&)> plant;
        const char* problem;
    };
    const Row rows[] = {
        {"dangling link",
         [&](const juce::File& f)
         { return ::symlink(target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; },
         "is a link; a lock is not taken through a link"},
        {"link to a regular file",
         [&](const juce::File& f)
         {
             return target.replaceWithText("kept") &&
                    ::symlink(target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
         },
         "is a link; a lock is not taken through a link"},
        {"link to a device",
         [&](const juce::File& f) {
             return haveNode &&
                    ::symlink(node.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
         },
         "is a link; a lock is not taken through a link"},
        {"device", testing_support::makeDeviceNode, "is a device, not a file"},
        {"FIFO", testing_support::makeFifo, "is a named pipe (FIFO), not a file"},
        {"folder", [](const juce::File& f) { return f.createDirectory().wasOk(); },
         "is a folder, not a file"},
        {"another user's file",
         [](const juce::File& f)
         {
             return ::geteuid() == 0 && f.replaceWithText("") &&
                    ::chown(f.getFullPathName().toRawUTF8(), 65534, 65534) == 0 &&
                    ::chmod(f.getFullPathName().toRawUTF8(), 0666) == 0;
         },
         "belongs to another user"},
    };
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    if (haveNode)
    {
        ASSERT_GE(::inotify_add_watch(watch, node.getFullPathName().toRawUTF8(), IN_OPEN), 0);
    }
    int tried = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto file = dir.file(juce::String("locks/") + row.what + ".lock");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        if (!row.plant(file))
        {
            std::printf("cannot plant a %s here (needs root): skipped\n", row.what);
            continue;
        }
        ++tried;
        FileLock lock(file);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.acquire(2s), FileLock::Outcome::unusable);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "nothing to wait for";
        EXPECT_FALSE(lock.isHeld());
        EXPECT_TRUE(lock.getProblem().contains(file.getFullPathName()) &&
                    lock.getProblem().contains(row.problem))
            << lock.getProblem();
        if (row.what == std::string("dangling link"))
        {
            EXPECT_FALSE(target.exists()) << "a planted link made its file";
        }
    }
    EXPECT_GE(tried, 4);
    EXPECT_EQ(target.loadFileAsString(), "kept") << "the file behind the link is left as it was";
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the device node was opened";
    ::close(watch);

    // No folder to put it in: unusable, and no folder is made.
    FileLock nowhere(dir.file("missing/Tool.settings.lock"));
    EXPECT_EQ(nowhere.acquire(), FileLock::Outcome::unusable);
    EXPECT_FALSE(dir.file("missing").exists());
}
} // namespace
