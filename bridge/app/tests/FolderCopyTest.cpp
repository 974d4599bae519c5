#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "bridge/app/FolderCopy.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
// An old set-up folder as users leave them: set-ups, a folder of more, and what no copy
// should take: a named pipe (opening it for reading waits for a writer for ever), a link to
// the folder itself and one back from the subfolder (loops), a link to nothing, and a link to
// a set-up (taken as the file it names).
struct OldFolder
{
    OldFolder()
    {
        EXPECT_TRUE(old.createDirectory());
        EXPECT_TRUE(old.getChildFile("Desk.xml").replaceWithText("<AudioDeviceInfo name=\"desk\"/>"));
        EXPECT_TRUE(old.getChildFile("More").createDirectory());
        EXPECT_TRUE(old.getChildFile("More/Booth.xml").replaceWithText("<AudioDeviceInfo name=\"booth\"/>"));
        EXPECT_EQ(::mkfifo(path("pipe").toRawUTF8(), 0644), 0);
        EXPECT_EQ(::symlink(".", path("self").toRawUTF8()), 0);
        EXPECT_EQ(::symlink("..", path("More/up").toRawUTF8()), 0);
        EXPECT_EQ(::symlink("nowhere", path("gone").toRawUTF8()), 0);
        EXPECT_EQ(::symlink("Desk.xml", path("Desk link.xml").toRawUTF8()), 0);
    }

    juce::String path(const char* relative) const { return old.getChildFile(relative).getFullPathName(); }

    TempDirectory dir;
    juce::File old = dir.file("Tessel Gantry Device Settings");
    juce::File copy = dir.file("Gantry Device Settings");
};

juce::StringArray entriesOf(const juce::File& folder, bool recursive = true)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles(juce::File::findFilesAndDirectories, recursive, "*",
                                                   juce::File::FollowSymlinks::no))
        names.add(entry.getRelativePathFrom(folder));
    names.sort(false);
    return names;
}
} // namespace

// The copy takes the regular files and folders, skips (and names) the pipe, the loops and
// the link to nothing, and ends at once; the old folder is left as it was.
TEST(FolderCopyTest, takesFilesAndFoldersAndSkipsPipesAndLoopsAtOnce)
{
    OldFolder folder;
    const auto before = entriesOf(folder.old);
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    const auto result = folder_copy::copy(folder.old, folder.copy, stop);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    EXPECT_TRUE(result.ok()) << result.failure;
    EXPECT_EQ(result.files, 3);
    EXPECT_EQ(entriesOf(folder.copy), juce::StringArray(std::initializer_list<const char*>{
                                          "Desk link.xml", "Desk.xml", "More", "More/Booth.xml"}));
    EXPECT_EQ(folder.copy.getChildFile("Desk.xml").loadFileAsString(), "<AudioDeviceInfo name=\"desk\"/>");
    EXPECT_EQ(folder.copy.getChildFile("Desk link.xml").loadFileAsString(),
              "<AudioDeviceInfo name=\"desk\"/>");
    EXPECT_FALSE(folder.copy.getChildFile("Desk link.xml").isSymbolicLink());
    EXPECT_EQ(folder.copy.getChildFile("More/Booth.xml").loadFileAsString(),
              "<AudioDeviceInfo name=\"booth\"/>");
    ASSERT_EQ(result.skipped.size(), 4) << result.skipped.joinIntoString("\n");
    for (const auto* skipped : {"/pipe: not a regular file or folder", "/self: a link back into a folder",
                                "/More/up: a link back into a folder", "/gone: a link to nothing"})
        EXPECT_TRUE(result.skipped.joinIntoString("\n").contains(skipped)) << skipped;
    EXPECT_EQ(entriesOf(folder.old), before);
    EXPECT_EQ(entriesOf(folder.dir.get(), false),
              juce::StringArray(folder.copy.getFileName(), folder.old.getFileName()))
        << "nothing left beside the copy";
}

// A copy that fails, or is stopped, leaves no new folder (nor a part of one): the question
// comes again at the next start.
TEST(FolderCopyTest, aFailedOrStoppedCopyLeavesNoNewFolder)
{
    OldFolder folder;
    struct Case
    {
        const char* what;
        bool stop;
        const char* failure;
    };
    for (const auto& [what, stopped, failure] :
         {Case{"stopped", true, "the copy was stopped"}, Case{"no such old folder", false, "is no folder"},
          Case{"a file where the copy belongs", false, "was made while the copy ran"}})
    {
        SCOPED_TRACE(what);
        std::atomic<bool> stop{stopped};
        const bool missingOld = juce::String(what) == "no such old folder";
        const bool fileInTheWay = juce::String(what) == "a file where the copy belongs";
        if (fileInTheWay)
        {
            ASSERT_TRUE(folder.copy.replaceWithText("in the way"));
        }
        const auto result =
            folder_copy::copy(missingOld ? folder.dir.file("none") : folder.old, folder.copy, stop);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.failure.contains(failure)) << result.failure;
        EXPECT_EQ(folder.copy.exists(), fileInTheWay);
        EXPECT_EQ(entriesOf(folder.dir.get(), false).size(), fileInTheWay ? 2 : 1)
            << entriesOf(folder.dir.get(), false).joinIntoString(", ");
        folder.copy.deleteFile();
    }
}
