#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "bridge/app/FolderCopy.h"
#include "testing/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace
{
// A folder of many files, so that a copy takes a while, with a named pipe among them.
juce::File makeOldFolder(const TempDirectory& dir, int files)
{
    const auto old = dir.file("old");
    EXPECT_TRUE(old.createDirectory());
    const juce::String text = juce::String::repeatedString("x", 4096);
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(old.getChildFile("set-up " + juce::String(i) + ".xml").replaceWithText(text));
    EXPECT_EQ(::mkfifo(old.getChildFile("pipe").getFullPathName().toRawUTF8(), 0644), 0);
    return old;
}
} // namespace

// The copy runs off the message thread, which goes on (here: pumping) while it runs, and its
// result comes back on the message thread.
TEST(FolderCopyThreadTest, theResultComesOnTheMessageThreadWhileItKeepsRunning)
{
    TempDirectory dir;
    const auto old = makeOldFolder(dir, 20);
    std::optional<folder_copy::Result> result;
    bool onMessageThread = false;
    FolderCopyJob job(old, dir.file("new"),
                      [&](const folder_copy::Result& copied)
                      {
                          onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                          result = copied;
                      });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 10s));
    EXPECT_TRUE(onMessageThread);
    EXPECT_TRUE(result->ok()) << result->failure;
    EXPECT_EQ(result->files, 20);
    EXPECT_EQ(result->skipped.size(), 1);
}

// A job deleted while it copies (the application quits) stops the copy at once and never
// calls back; it leaves no part of a copy (a copy the machine finished first is whole).
TEST(FolderCopyThreadTest, aJobDeletedWhileCopyingStopsAndNeverCallsBack)
{
    TempDirectory dir;
    const auto old = makeOldFolder(dir, 2000);
    bool called = false;
    const auto started = std::chrono::steady_clock::now();
    {
        FolderCopyJob job(old, dir.file("new"), [&](const folder_copy::Result&) { called = true; });
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    pumpFor(200ms);
    EXPECT_FALSE(called);
    const auto copy = dir.file("new");
    if (copy.exists())
    {
        EXPECT_EQ(copy.findChildFiles(juce::File::findFiles, false).size(), 2000);
    }
    EXPECT_EQ(dir.get().findChildFiles(juce::File::findFilesAndDirectories, false).size(),
              copy.exists() ? 2 : 1)
        << "a part of a copy was left";
}
