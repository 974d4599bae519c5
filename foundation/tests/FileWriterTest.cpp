// The checked writer: the old file stays whole on any failure, above all on a nearly full
// disk (a small tmpfs of the test's own), and the temporaries of interrupted saves go at the
// next save.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "foundation/FileWriter.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
juce::String bytesOf(const juce::File& file)
{
    return file.loadFileAsString();
}

juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

// On a 256 KiB disk with 4-12 KiB free, saves of 6,000-14,000 bytes either replace the old
// file whole or fail with "the disk is full" and leave it as it was; nothing else is left.
TEST(FileWriterTest, ANearlyFullDiskNeverLeavesATruncatedFile)
{
    TempDirectory dir;
    const auto disk = dir.file("disk");
    const auto target = disk.getChildFile("Show.qvrcfg");
    const juce::String old = juce::String::repeatedString("old ", 500);
    runNearlyFullDiskCases(
        disk, [&] { ASSERT_TRUE(qvr::replaceFileWithText(target, old).wasOk()); },
        [&](int size)
        {
            const auto text = juce::String::repeatedString("n", size);
            const auto result = qvr::replaceFileWithText(target, text);
            if (result.wasOk())
            {
                EXPECT_EQ(bytesOf(target), text);
                return false;
            }
            EXPECT_EQ(bytesOf(target), old);
            EXPECT_TRUE(result.getErrorMessage().contains(target.getFullPathName() + ": the disk is full"))
                << result.getErrorMessage();
            return true;
        });
}

// A save killed between its write and its rename leaves its temporary; the next save of the
// same file removes it (a killed save too, before it writes its own), but not one that a
// running save holds, nor other files.
TEST(FileWriterTest, TheNextSaveRemovesTheTemporariesOfInterruptedSaves)
{
    TempDirectory dir;
    const auto target = dir.file("Show.qvrcfg");
    ASSERT_TRUE(qvr::replaceFileWithText(target, "old").wasOk());
    for (int i = 0; i < 3; ++i)
    {
        const auto child =
            runInChild([&] { qvr::replaceFileWithText(target, "new", [] { ::kill(::getpid(), SIGKILL); }); });
        EXPECT_EQ(child.outcome, "signal 9");
    }
    EXPECT_EQ(bytesOf(target), "old");
    EXPECT_EQ(namesIn(dir.get()).size(), 2) << namesIn(dir.get()).joinIntoString(" ");

    // One held by a save still running (its lock), and files that only look alike.
    const auto held = dir.file(".Show.qvrcfg.saving99999999.tmp");
    ASSERT_TRUE(held.replaceWithText("running"));
    const int fd = ::open(held.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(dir.file(".Other.qvrcfg.saving1.tmp").replaceWithText("x"));
    ASSERT_TRUE(dir.file("Show_temp1a2b.qvrcfg").replaceWithText("x"));

    EXPECT_TRUE(qvr::replaceFileWithText(target, "newest").wasOk());
    EXPECT_EQ(bytesOf(target), "newest");
    EXPECT_EQ(namesIn(dir.get()),
              juce::StringArray(".Other.qvrcfg.saving1.tmp", ".Show.qvrcfg.saving99999999.tmp", "Show.qvrcfg",
                                "Show_temp1a2b.qvrcfg"));
    ::close(fd);

    // The library's temporaries are removed only when asked for (settings files).
    qvr::removeInterruptedSaves(target, true);
    EXPECT_EQ(namesIn(dir.get()), juce::StringArray(".Other.qvrcfg.saving1.tmp", "Show.qvrcfg"));
}

// The new file keeps the old one's permissions; a folder in the file's place is a failure.
TEST(FileWriterTest, PermissionsStayAndAFolderInTheWayFails)
{
    TempDirectory dir;
    const auto target = dir.file("Gantry.settings");
    ASSERT_TRUE(target.replaceWithText("old"));
    ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(qvr::replaceFileWithText(target, "new").wasOk());
    struct stat info = {};
    ASSERT_EQ(::stat(target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto folder = dir.file("folder.settings");
    ASSERT_TRUE(folder.createDirectory());
    const auto result = qvr::replaceFileWithText(folder, "new");
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(namesIn(dir.get()), juce::StringArray("Gantry.settings", "folder.settings"));
}
} // namespace

namespace
{
// A document that is a link into another folder is saved through it: the link stays, the
// file it names gets the new contents and keeps its permissions, and the temporary went
// beside that file. A dangling link's file is created; links in a loop fail and change
// nothing.
TEST(FileWriterTest, ALinkedFileIsSavedThroughTheLink)
{
    TempDirectory dir;
    ASSERT_TRUE(dir.file("shows").createDirectory());
    ASSERT_TRUE(dir.file("desk").createDirectory());
    const auto named = dir.file("shows/Show.qvrcfg");
    ASSERT_TRUE(named.replaceWithText("old"));
    ASSERT_EQ(::chmod(named.getFullPathName().toRawUTF8(), 0604), 0);
    const auto link = dir.file("desk/Show.qvrcfg");
    ASSERT_EQ(::symlink("../shows/Show.qvrcfg", link.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE(qvr::replaceFileWithText(link, "new").wasOk());
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(bytesOf(named), "new");
    struct stat info = {};
    ASSERT_EQ(::stat(named.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    EXPECT_EQ(namesIn(dir.file("desk")), juce::StringArray("Show.qvrcfg"));
    EXPECT_EQ(namesIn(dir.file("shows")), juce::StringArray("Show.qvrcfg"));

    const auto dangling = dir.file("desk/New.qvrcfg");
    ASSERT_EQ(::symlink("../shows/New.qvrcfg", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(qvr::replaceFileWithText(dangling, "made").wasOk());
    EXPECT_TRUE(dangling.isSymbolicLink());
    EXPECT_EQ(bytesOf(dir.file("shows/New.qvrcfg")), "made");

    const auto loop = dir.file("desk/Loop.qvrcfg");
    ASSERT_EQ(::symlink("Loop.qvrcfg", loop.getFullPathName().toRawUTF8()), 0);
    const auto result = qvr::replaceFileWithText(loop, "lost?");
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(
        result.getErrorMessage().contains(loop.getFullPathName() + ": its links lead round in a loop"))
        << result.getErrorMessage();
    EXPECT_TRUE(loop.isSymbolicLink());
    EXPECT_EQ(namesIn(dir.file("desk")), juce::StringArray("Loop.qvrcfg", "New.qvrcfg", "Show.qvrcfg"));
}

qvr::FileSnapshot holding(const char* text)
{
    qvr::FileSnapshot snapshot;
    if (text != nullptr)
    {
        snapshot.kind = qvr::FileSnapshot::Kind::bytes;
        snapshot.bytes.append(text, std::strlen(text));
    }
    return snapshot;
}

// A replace made over the contents it expects: it is placed when the file still holds them;
// when another program wrote the file since, what that program wrote comes back, whether
// the new contents were placed over it (they displaced it) or not (no file was expected).
TEST(FileWriterTest, AReplaceOverExpectedContentsGivesBackWhatAnotherProgramWrote)
{
    struct Row
    {
        const char* name;
        const char* expected; // nullptr: no file
        const char* onDisk;   // nullptr: no file
        bool placed;
        bool changedUnder;
    };
    const Row rows[] = {
        {"unchanged", "old", "old", true, false},
        {"no file, none made since", nullptr, nullptr, true, false},
        {"written since", "old", "theirs", true, true},
        {"made since", nullptr, "theirs", false, true},
        {"removed since", "old", nullptr, false, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDirectory dir;
        const auto target = dir.file("Tool.settings");
        if (row.onDisk != nullptr)
        {
            ASSERT_TRUE(target.replaceWithText(row.onDisk));
        }
        const auto out = qvr::replaceFileIfUnchanged(target, "mine", 4, holding(row.expected));
        ASSERT_TRUE(out.result.wasOk()) << out.result.getErrorMessage();
        EXPECT_EQ(out.placed, row.placed);
        EXPECT_EQ(out.changedUnder, row.changedUnder);
        if (row.changedUnder)
        {
            EXPECT_TRUE(out.found == holding(row.onDisk));
        }
        EXPECT_EQ(bytesOf(target), row.placed ? "mine" : row.onDisk != nullptr ? row.onDisk : "");
        EXPECT_EQ(namesIn(dir.get()).size(), row.placed || row.onDisk != nullptr ? 1 : 0)
            << namesIn(dir.get()).joinIntoString(" ");
    }
}
} // namespace

namespace
{
// A document or set-up that is a link is saved through it only into a regular file: a link to
// a device node, a FIFO or a socket (the test's own) fails, naming both, and leaves the node
// as it was, with nothing new beside it.
TEST(FileWriterTest, ALinkToWhatIsNoFileIsNeverSavedThrough)
{
    struct Row
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        const char* kind;
    };
    const Row rows[] = {
        {"device node", makeDeviceNode, "is a device, not a file"},
        {"FIFO", makeFifo, "is a named pipe (FIFO), not a file"},
        {"socket", makeSocketFile, "is a socket, not a file"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDirectory dir;
        const auto node = dir.file("node");
        if (!row.make(node))
        {
            std::printf("cannot make a %s here (needs root): skipped\n", row.name);
            continue;
        }
        const auto link = dir.file("Show.qvrcfg");
        ASSERT_EQ(::symlink("node", link.getFullPathName().toRawUTF8()), 0);
        const auto before = identityOf(node);

        const auto plain = qvr::replaceFileWithText(link, "new");
        EXPECT_TRUE(plain.failed());
        EXPECT_TRUE(plain.getErrorMessage().contains("Couldn't write " + link.getFullPathName() +
                                                     " (a link to " + node.getFullPathName() +
                                                     "): " + node.getFullPathName() + " " + row.kind))
            << plain.getErrorMessage();
        const auto conditional = qvr::replaceFileIfUnchanged(link, "new", 3, qvr::takeSnapshot(link));
        EXPECT_TRUE(conditional.result.failed());
        EXPECT_FALSE(conditional.placed);

        EXPECT_TRUE(identityOf(node) == before)
            << identityOf(node).describe() << " was " << before.describe();
        EXPECT_TRUE(link.isSymbolicLink());
        EXPECT_EQ(namesIn(dir.get()), juce::StringArray("Show.qvrcfg", "node"));
    }
}
} // namespace
