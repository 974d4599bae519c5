// Which of the user's plug-in systems a host process (a copy of the plug-in library) is: the
// slots' locks against other copies in this process and against other processes, alive and
// dead, and the id a further slot keeps from run to run.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/SystemSlot.h"
#include "testing/BadFiles.h"
#include "testing/TestSupport.h"

namespace
{
class SystemSlotTest : public ::testing::Test
{
protected:
    SystemSlot makeSlot() const { return SystemSlot(folder_.get().getChildFile("settings"), "Tessel-Meter"); }

    testing_support::TempDirectory folder_;
};

// Two copies of the library in one process (a VST3 and an LV2 in one host) are two systems:
// the lock goes with each copy's own open file, not with the process.
TEST_F(SystemSlotTest, CopiesInOneProcessTakeSlotsOfTheirOwnAndAFreedSlotIsTakenAgain)
{
    auto first = makeSlot();
    auto second = makeSlot();
    EXPECT_EQ(first.claim(), 1);
    EXPECT_EQ(second.claim(), 2);
    EXPECT_EQ(first.claim(), 1) << "a held slot is kept";

    first.release();
    auto third = makeSlot();
    EXPECT_EQ(third.claim(), 1);
    // The one that let go asks for its slot again: taken, so the lowest free one.
    EXPECT_EQ(first.claim(1), 3);
    EXPECT_TRUE(first.lockFile(3).existsAsFile());
}

// A further slot keeps its id in its file: the next claimant of that slot reads it back, and
// a file without a valid id reads as none.
TEST_F(SystemSlotTest, AFurtherSlotKeepsItsIDForItsNextClaimant)
{
    auto holder = makeSlot();
    ASSERT_EQ(holder.claim(), 1);
    const auto id = DeviceID::createRandom();
    {
        auto second = makeSlot();
        ASSERT_EQ(second.claim(), 2);
        EXPECT_TRUE(second.readID().isNull());
        EXPECT_TRUE(second.writeID(id));
        EXPECT_EQ(second.readID(), id);
    }
    auto again = makeSlot();
    ASSERT_EQ(again.claim(), 2);
    EXPECT_EQ(again.readID(), id);

    again.release();
    ASSERT_TRUE(again.lockFile(2).replaceWithText("not an id\n"));
    ASSERT_EQ(again.claim(2), 2);
    EXPECT_TRUE(again.readID().isNull());
}

// A further slot keeps its system's name beside its id, for that slot alone: the next
// claimant of the slot reads it back, another slot reads none, and the id stays as it was.
// Only a holder writes it; a file too large to be a name reads as none.
TEST_F(SystemSlotTest, AFurtherSlotKeepsItsNameBesideItsIDForItsNextClaimant)
{
    auto first = makeSlot();
    ASSERT_EQ(first.claim(), 1);
    const auto id = DeviceID::createRandom();
    {
        auto second = makeSlot();
        ASSERT_EQ(second.claim(), 2);
        EXPECT_EQ(second.readName(), "");
        ASSERT_TRUE(second.writeID(id));
        EXPECT_TRUE(second.writeName(juce::String::fromUTF8("Bühne Links\nsecond line")));
        EXPECT_EQ(second.readName(), juce::String::fromUTF8("Bühne Links"));
        EXPECT_EQ(second.readID(), id);
        auto third = makeSlot();
        ASSERT_EQ(third.claim(), 3);
        EXPECT_EQ(third.readName(), "") << "slot 3 took slot 2's name";
    }
    auto again = makeSlot();
    ASSERT_EQ(again.claim(2), 2);
    EXPECT_EQ(again.readName(), juce::String::fromUTF8("Bühne Links"));
    EXPECT_EQ(again.readID(), id);

    again.release();
    EXPECT_FALSE(again.writeName("Not Held"));
    ASSERT_TRUE(again.nameFile(2).replaceWithText(juce::String::repeatedString("x", 8192)));
    ASSERT_EQ(again.claim(2), 2);
    EXPECT_EQ(again.readName(), "");
}

// Another live process holds its slot; a dead one holds nothing (its lock went with it), so
// the first slot, with the stored id, is free again at once.
TEST_F(SystemSlotTest, ASlotOfAnotherProcessIsHeldWhileItLivesAndFreeOnceItDied)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        auto slot = makeSlot();
        const char claimed = static_cast<char>(slot.claim());
        [[maybe_unused]] const auto written = ::write(ready[1], &claimed, 1);
        ::pause();
        ::_exit(0);
    }
    char claimed = 0;
    ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
    EXPECT_EQ(claimed, 1);
    {
        auto mine = makeSlot();
        EXPECT_EQ(mine.claim(), 2);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    auto mine = makeSlot();
    EXPECT_EQ(mine.claim(), 1);
}

// Where no lock file can be made, nothing is claimed (the caller then uses the stored id).
TEST_F(SystemSlotTest, NoSlotWithoutAUsableFolder)
{
    ASSERT_TRUE(folder_.get().getChildFile("file").replaceWithText("x"));
    SystemSlot slot(folder_.get().getChildFile("file"), "Tessel-Meter");
    EXPECT_EQ(slot.claim(), 0);
    EXPECT_EQ(slot.number(), 0);
    EXPECT_TRUE(slot.readID().isNull());
    EXPECT_FALSE(slot.writeID(DeviceID::createRandom()));
}
} // namespace

namespace
{
// A device node where a slot's lock file belongs (the test's own): never opened (opening a
// device can act on it) and never a slot; the system takes the next one.
TEST_F(SystemSlotTest, ADeviceInASlotsPlaceIsNeverOpenedAndTheNextSlotIsTaken)
{
    auto slot = makeSlot();
    ASSERT_TRUE(folder_.get().getChildFile("settings").createDirectory());
    const auto node = slot.lockFile(1);
    if (!testing_support::makeDeviceNode(node))
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, node.getFullPathName().toRawUTF8(), IN_OPEN), 0);
    EXPECT_EQ(slot.claim(), 2);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the device node was opened";
    ::close(watch);
}
} // namespace
