#include "helper/app/HelperLock.h"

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
