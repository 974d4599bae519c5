// The session a host was started with, as the plug-in reads it from the command line.
#include <gtest/gtest.h>

#include "plugin/HostProcess.h"
#include "testing/TestSupport.h"

namespace
{
TEST(HostProcessTest, TheSessionIsTheArgumentsThatNameAnExistingFileOrFolder)
{
    testing_support::TempDirectory folder;
    const auto sessions = folder.get().getChildFile("Sessions");
    ASSERT_TRUE(sessions.getChildFile("Room A").createDirectory());
    ASSERT_TRUE(sessions.getChildFile("Room B.proj").replaceWithText("x"));
    // An Ardour session: its folder with snapshot files in it.
    const auto ardour = sessions.getChildFile("Room C");
    ASSERT_TRUE(ardour.createDirectory());
    ASSERT_TRUE(ardour.getChildFile("Room C.ardour").replaceWithText("x"));
    ASSERT_TRUE(ardour.getChildFile("Mix 2.ardour").replaceWithText("x"));
    ASSERT_TRUE(ardour.getChildFile("Room C.ardour.bak").replaceWithText("x"));
    const auto roomA = sessions.getChildFile("Room A").getFullPathName();
    const auto roomB = sessions.getChildFile("Room B.proj").getFullPathName();
    const auto roomC = ardour.getFullPathName();
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        juce::StringArray session;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"flags and values only", {"--tracks", "2", "-N"}, {}},
        {"a full path", {"--tracks", "2", roomA}, {roomA}},
        {"relative to the working folder", {"Sessions/Room B.proj"}, {roomB}},
        {"the same folder written otherwise", {"Sessions/./Room A/"}, {roomA}},
        {"a path that is not there", {sessions.getChildFile("Room D").getFullPathName()}, {}},
        {"an Ardour session by its folder", {"Sessions/Room C"}, {roomC}},
        {"the same by its snapshot file", {ardour.getChildFile("Room C.ardour").getFullPathName()}, {roomC}},
        {"the same by another snapshot, relative", {"Sessions/Room C/Mix 2.ardour"}, {roomC}},
        {"a file beside the snapshots is itself",
         {"Sessions/Room C/Room C.ardour.bak"},
         {ardour.getChildFile("Room C.ardour.bak").getFullPathName()}},
        {"a snapshot that is not there", {"Sessions/Room C/Gone.ardour"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_process::sessionOf(c.arguments, folder.get()), c.session) << c.what;

    // A command line of more paths than any host's session names keeps its first ones only.
    juce::StringArray many;
    for (int i = 0; i < 20; ++i)
        many.add(i % 2 == 0 ? roomA : roomB);
    const auto session = host_process::sessionOf(many, folder.get());
    ASSERT_EQ(session.size(), host_process::kMaxSessionItems);
    EXPECT_EQ(session[0], roomA);
    EXPECT_EQ(session[1], roomB);
}

// This process is a program of its own, told by its full path.
TEST(HostProcessTest, TheProgramIsThisProcesssExecutable)
{
    const auto program = juce::File(host_process::program());
    EXPECT_TRUE(program.existsAsFile()) << program.getFullPathName();
    EXPECT_EQ(program, juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}
} // namespace
