// Which of the user's plug-in systems a host process (a copy of the plug-in library) is: the
// slots' locks against other copies in this process and against other processes, alive and
// dead, and the id a further slot keeps from run to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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
    std::unique_ptr<SystemSlot> newSlot() const
    {
        return std::make_unique<SystemSlot>(folder_.get().getChildFile("settings"), "Tessel-Meter");
    }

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
// Who a claimant is: the standalone, and one host program with two sessions of its own.
const SlotHolder kStandalone{"/usr/bin/sprig-meter", "Standalone", {}};
const SlotHolder kRoomA{"/usr/lib/host/host-bin", "VST3", {"/home/u/Sessions/Room A"}};
const SlotHolder kRoomB{"/usr/lib/host/host-bin", "VST3", {"/home/u/Sessions/Room B"}};

// Each program and session gets back the slot it held, whatever the order they start in.
TEST_F(SystemSlotTest, EachHolderGetsItsSlotBackInEveryStartOrder)
{
    const SlotHolder* const holders[] = {&kStandalone, &kRoomA, &kRoomB};
    std::vector<int> order{0, 1, 2};
    int rounds = 0;
    do
    {
        std::vector<std::unique_ptr<SystemSlot>> slots;
        for (const int which : order)
        {
            slots.push_back(newSlot());
            // The first round's order gives each its slot: its place in that order.
            EXPECT_EQ(slots.back()->claim(0, *holders[which]), which + 1)
                << holders[which]->program << " " << holders[which]->session.joinIntoString(" ")
                << " in round " << rounds;
        }
        ++rounds;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(rounds, 6);
}

// A host upgraded in place (its release in its executable's name) is still the program that
// held its slots: each of its sessions gets its own back.
TEST_F(SystemSlotTest, AnUpgradedHostKeepsItsSessionsSlots)
{
    const SlotHolder before{"/usr/lib/ardour7/ardour-7.3.0~ds0", "LV2", {"/home/u/Sessions/Room A"}};
    const SlotHolder other{before.program, "LV2", {"/home/u/Sessions/Room B"}};
    {
        auto a = makeSlot();
        auto b = makeSlot();
        ASSERT_EQ(a.claim(0, before), 1);
        ASSERT_EQ(b.claim(0, other), 2);
    }
    auto b = makeSlot();
    auto a = makeSlot();
    EXPECT_EQ(b.claim(0, {"/usr/lib/ardour7/ardour-7.5.0~ds1", "LV2", other.session}), 2);
    EXPECT_EQ(a.claim(0, {"/usr/lib/ardour7/ardour-7.5.0~ds1", "LV2", before.session}), 1);
}

TEST(SlotHolderTest, AReleaseEndingTheProgramsNameIsNotThePrograms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/ardour7/ardour-7.3.0~ds0", "/usr/lib/ardour7/ardour"},
        {"/opt/host/host_2.1", "/opt/host/host"},
        {"/opt/studio/studio-one-6.5.2+b1", "/opt/studio/studio-one"},
        {"/usr/bin/bitwig-studio", "/usr/bin/bitwig-studio"},
        {"/usr/bin/x86_64-host", "/usr/bin/x86_64-host"},
        {"/usr/bin/host-2", "/usr/bin/host-2"},
        {"/opt/7.3/host", "/opt/7.3/host"},
        {"/usr/bin/-1.2", "/usr/bin/-1.2"},
        {"", ""},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(SlotHolder::withoutRelease(program), juce::String(expected)) << program;
}

// Where the last holders tell nothing (the same program, the same session), the free slots of
// that kind go in start order; a holder never seen before takes the lowest slot no known holder
// had, not another program's or another session's, until no other is left.
TEST_F(SystemSlotTest, AFreeSlotGoesToItsKindFirstAndAnotherSessionsSlotLast)
{
    {
        auto standalone = makeSlot();
        auto one = makeSlot();
        auto two = makeSlot();
        ASSERT_EQ(standalone.claim(0, kStandalone), 1);
        ASSERT_EQ(one.claim(0, kRoomA), 2);
        ASSERT_EQ(two.claim(0, kRoomA), 3);
    }
    struct Case
    {
        const char* what;
        SlotHolder holder;
        int slot;
    };
    const Case cases[] = {
        {"the first of a kind", kRoomA, 2},
        {"the second of that kind", kRoomA, 3},
        {"another session of that program: a new slot", kRoomB, 4},
        {"that program without a session: its program's slot", {kRoomA.program, kRoomA.format, {}}, 5},
        {"another format in that program: not that program's", {kRoomA.program, "LV2", {}}, 6},
    };
    {
        std::vector<std::unique_ptr<SystemSlot>> slots;
        slots.reserve(std::size(cases));
        // Slot 4 was Room B's, slot 5 one of the program's with no session.
        for (const auto& c : cases)
        {
            slots.push_back(newSlot());
            EXPECT_EQ(slots.back()->claim(0, c.holder), c.slot) << c.what;
        }
    }
    // Room B's slot taken by Room B again; Room C, never seen, takes no other session's slot
    // while the program's session-less one is free.
    auto roomB = makeSlot();
    EXPECT_EQ(roomB.claim(0, kRoomB), 4);
    const SlotHolder roomC{kRoomA.program, kRoomA.format, {"/home/u/Sessions/Room C"}};
    auto c = makeSlot();
    EXPECT_EQ(c.claim(0, roomC), 5);
    auto d = makeSlot();
    const SlotHolder roomD{kRoomA.program, kRoomA.format, {"/home/u/Sessions/Room D"}};
    EXPECT_EQ(d.claim(0, roomD), 7) << "a new slot before another session's";
    // Once the new slots are used up, the program's other sessions' slots come before the rest.
    std::vector<std::unique_ptr<SystemSlot>> rest;
    rest.reserve(SystemSlot::kMaxSlots);
    for (int slot = 8; slot <= SystemSlot::kMaxSlots; ++slot)
    {
        rest.push_back(newSlot());
        ASSERT_EQ(rest.back()->claim(0, {"/usr/bin/other-host", "VST3", {}}), slot);
    }
    auto standalone = makeSlot();
    ASSERT_EQ(standalone.claim(0, kStandalone), 1);
    auto e = makeSlot();
    const SlotHolder roomE{kRoomA.program, kRoomA.format, {"/home/u/Sessions/Room E"}};
    EXPECT_EQ(e.claim(0, roomE), 2);
    auto f = makeSlot();
    EXPECT_EQ(f.claim(0, {"/usr/bin/third-host", "VST3", {}}), 3) << "any free slot, last";
}

// A host that names no session (one that opened its session from its own window) takes its
// own session-less slot, else a new one, before a named session's slot; and where it must take
// one (nothing else is left), it leaves that session's record, so the session gets its slot
// back the next time it starts.
TEST_F(SystemSlotTest, AHostThatNamesNoSessionLeavesTheNamedSessionsTheirSlots)
{
    const SlotHolder noSession{kRoomA.program, kRoomA.format, {}};
    {
        auto p = makeSlot();
        auto q = makeSlot();
        ASSERT_EQ(p.claim(0, kRoomA), 1);
        ASSERT_EQ(q.claim(0, kRoomB), 2);
    }
    {
        auto fromItsWindow = makeSlot();
        EXPECT_EQ(fromItsWindow.claim(0, noSession), 3) << "a new slot before a named session's";
        auto p = makeSlot();
        EXPECT_EQ(p.claim(0, kRoomA), 1) << "the session opened by its path beside it";
    }
    {
        auto p = makeSlot();
        auto q = makeSlot();
        auto fromItsWindow = makeSlot();
        EXPECT_EQ(fromItsWindow.claim(0, noSession), 3) << "its own session-less slot";
        EXPECT_EQ(q.claim(0, kRoomB), 2);
        EXPECT_EQ(p.claim(0, kRoomA), 1);
    }
    // Every other slot in use: it takes Room A's, and Room A's record stays.
    std::vector<std::unique_ptr<SystemSlot>> others;
    others.reserve(SystemSlot::kMaxSlots);
    for (int slot = 2; slot <= SystemSlot::kMaxSlots; ++slot)
    {
        others.push_back(newSlot());
        ASSERT_EQ(others.back()->claim(slot), slot);
    }
    {
        auto fromItsWindow = makeSlot();
        ASSERT_EQ(fromItsWindow.claim(0, noSession), 1);
        const auto record = fromItsWindow.lastHolder(1);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(*record, kRoomA) << "the session's record was written over";
    }
    others.clear();
    auto p = makeSlot();
    EXPECT_EQ(p.claim(0, kRoomA), 1) << "the session's slot back at its next start";
}

// Files of before holders were recorded keep their ids: their slots go to the first
// claimants, lowest first, before any new slot, and from then on to whoever took them.
// A holder record that is not one reads as no holder; one too large is not read.
TEST_F(SystemSlotTest, SlotsWithoutAReadableHolderGoFirstAndKeepTheirIDs)
{
    const auto id = DeviceID::createRandom();
    {
        auto one = makeSlot();
        auto two = makeSlot();
        ASSERT_EQ(one.claim(), 1);
        ASSERT_EQ(two.claim(), 2);
        ASSERT_TRUE(two.writeID(id));
        EXPECT_FALSE(two.holderFile(2).exists()) << "a claimant that cannot say who it is recorded itself";
    }
    {
        auto standalone = makeSlot();
        auto host = makeSlot();
        ASSERT_EQ(standalone.claim(0, kStandalone), 1);
        ASSERT_EQ(host.claim(0, kRoomA), 2);
        EXPECT_EQ(host.readID(), id);
        EXPECT_EQ(host.lastHolder(2), kRoomA);
    }
    {
        auto host = makeSlot();
        EXPECT_EQ(host.claim(0, kRoomA), 2);
    }
    struct Bad
    {
        const char* what;
        juce::String text;
    };
    const Bad bad[] = {{"no program", "format=VST3\n"},
                       {"not key and value", "program=/usr/lib/host/host-bin\nnonsense\n"},
                       {"too large", "program=" + juce::String::repeatedString("x", 70 * 1024) + "\n"}};
    for (const auto& b : bad)
    {
        auto slot = makeSlot();
        ASSERT_TRUE(slot.holderFile(1).replaceWithText(b.text));
        EXPECT_FALSE(slot.lastHolder(1).has_value()) << b.what;
        EXPECT_EQ(slot.claim(0, kRoomB), 1) << b.what << ": a slot no known holder had is taken first";
        EXPECT_EQ(slot.lastHolder(1), kRoomB) << b.what;
    }
}

// The record keeps a holder whole: paths with line breaks, backslashes and other scripts.
TEST_F(SystemSlotTest, AHolderReadsBackAsItWasRecorded)
{
    const SlotHolder holder{juce::String::fromUTF8("/opt/Bühne\\bin/host\nx"),
                            "LV2",
                            {"/home/u/a\rb", juce::String::fromUTF8("/home/u/Räume/B"), "/home/u/\\n"}};
    const auto back = SlotHolder::fromText(holder.toText());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, holder);
    EXPECT_EQ(back->program, holder.program);
    EXPECT_EQ(juce::StringArray::fromLines(holder.toText()).size(), 6) << holder.toText();
}
// Two hosts that start at once take turns: while another process looks at the slots (and
// so holds one for a moment), a claimant waits for its turn instead of passing over the slot
// its holder had.
TEST_F(SystemSlotTest, AClaimWaitsWhileAnotherProcessIsClaiming)
{
    {
        auto standalone = makeSlot();
        ASSERT_EQ(standalone.claim(0, kStandalone), 1);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // A claim under way in another process: its turn, and slot 1 locked while it looks.
        const auto slots = makeSlot();
        const int turn = ::open(slots.claimsFile().getFullPathName().toRawUTF8(), O_RDWR);
        const int one = ::open(slots.lockFile(1).getFullPathName().toRawUTF8(), O_RDWR);
        const bool held = turn >= 0 && one >= 0 && ::flock(turn, LOCK_EX) == 0 && ::flock(one, LOCK_EX) == 0;
        const char said = held ? 1 : 0;
        [[maybe_unused]] const auto written = ::write(ready[1], &said, 1);
        ::usleep(300 * 1000);
        ::close(one);
        ::close(turn);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    auto standalone = makeSlot();
    EXPECT_EQ(standalone.claim(0, kStandalone), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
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
