#include "helper/app/HelperLock.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/BadFiles.h"
#include "testing/TestSupport.h"

namespace
{
// The lock is held per open file, so two in one process meet as two helpers would.
TEST(HelperLockTest, OneHolderAtATimeAndTheNextOnceItLetsGo)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("config/Tessel Meter Helper.lock"); // its folder is made
    HelperLock first(file);
    ASSERT_TRUE(first.isHeld()) << first.getProblem();
    HelperLock second(file);
    EXPECT_FALSE(second.isHeld());
    EXPECT_TRUE(second.anotherHelperHoldsIt());
    EXPECT_TRUE(second.getProblem().isEmpty());

    first.release();
    HelperLock third(file);
    EXPECT_TRUE(third.isHeld());
    EXPECT_FALSE(third.anotherHelperHoldsIt());
}

// What stands in the lock's place is never waited on and guards nothing: the helper runs.
TEST(HelperLockTest, AFifoOrFolderInItsPlaceIsAProblemNotAWait)
{
    testing_support::TempDirectory dir;
    const auto fifo = dir.file("fifo.lock");
    ASSERT_TRUE(testing_support::makeFifo(fifo));
    const auto folder = dir.file("folder.lock");
    ASSERT_TRUE(folder.createDirectory());
    for (const auto& file : {fifo, folder})
    {
        SCOPED_TRACE(file.getFileName());
        HelperLock lock(file);
        EXPECT_FALSE(lock.isHeld());
        EXPECT_FALSE(lock.anotherHelperHoldsIt());
        EXPECT_FALSE(lock.getProblem().isEmpty());
    }
}
} // namespace

namespace
{
// A lock file that is a link to a device node (the test's own), or a node in its place, is
// never opened (opening a device can act on it): it guards nothing and the helper runs. The
// link may still name a regular file, which is locked through it.
TEST(HelperLockTest, ADeviceBehindALinkOrInItsPlaceIsNeverOpened)
{
    testing_support::TempDirectory dir;
    const auto node = dir.file("node");
    if (!testing_support::makeDeviceNode(node))
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    const auto link = dir.file("config/Tessel Meter Helper.lock");
    ASSERT_TRUE(link.getParentDirectory().createDirectory());
    ASSERT_EQ(::symlink("../node", link.getFullPathName().toRawUTF8()), 0);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, node.getFullPathName().toRawUTF8(), IN_OPEN), 0);
    for (const auto& file : {link, node})
    {
        SCOPED_TRACE(file.getFullPathName());
        HelperLock lock(file);
        EXPECT_FALSE(lock.isHeld());
        EXPECT_FALSE(lock.anotherHelperHoldsIt());
        EXPECT_TRUE(lock.getProblem().contains("is a device, not a file")) << lock.getProblem();
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the device node was opened";
    ::close(watch);

    const auto regular = dir.file("dotfiles/helper.lock");
    ASSERT_TRUE(regular.getParentDirectory().createDirectory());
    ASSERT_TRUE(regular.create().wasOk());
    ASSERT_TRUE(link.deleteFile());
    ASSERT_EQ(::symlink("../dotfiles/helper.lock", link.getFullPathName().toRawUTF8()), 0);
    HelperLock first(link);
    EXPECT_TRUE(first.isHeld()) << first.getProblem();
    HelperLock second(regular);
    EXPECT_TRUE(second.anotherHelperHoldsIt());
}
} // namespace
