// The properties file read and saved through the checked reader and writer: JUCE's format
// kept byte for byte, bad files kept beside with a plain reason, failed saves reported once.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <utility>

#include <gtest/gtest.h>

#include "foundation/CheckedPropertiesFile.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
juce::PropertiesFile::Options savedAtOnce()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 0;
    return options;
}

// What JUCE writes, this class writes, and each reads the other's file.
TEST(CheckedPropertiesFileTest, TheLibrarysFormatIsKeptByteForByte)
{
    TempDirectory dir;
    const auto ours = dir.file("ours.settings");
    const auto theirs = dir.file("theirs.settings");
    {
        qvr::CheckedPropertiesFile checked(ours, savedAtOnce());
        juce::PropertiesFile library(theirs, savedAtOnce());
        for (auto* file :
             {static_cast<juce::PropertySet*>(&checked), static_cast<juce::PropertySet*>(&library)})
        {
            file->setValue("Name", juce::String::fromUTF8("Meter \xc3\xa9 & <x>"));
            file->setValue("Count", 3);
            file->setValue("DeviceIDs", "<DeviceIDs><Device id=\"0A\" name=\"A\"/></DeviceIDs>");
        }
        EXPECT_TRUE(checked.getLastSaveResult().wasOk());
    }
    EXPECT_EQ(ours.loadFileAsString(), theirs.loadFileAsString());

    qvr::CheckedPropertiesFile reread(theirs, savedAtOnce());
    EXPECT_TRUE(reread.isValidFile());
    EXPECT_EQ(reread.getValue("Name"), juce::String::fromUTF8("Meter \xc3\xa9 & <x>"));
    EXPECT_EQ(reread.getIntValue("Count"), 3);
    ASSERT_NE(reread.getXmlValue("DeviceIDs"), nullptr);
    EXPECT_EQ(reread.getXmlValue("DeviceIDs")->getChildElement(0)->getStringAttribute("name"), "A");
}

// A settings file that holds "Kept", "Dropped" and "Both", each "old".
juce::File sharedFileOfOldValues(const TempDirectory& dir)
{
    const auto file = dir.file("Shared.settings");
    qvr::CheckedPropertiesFile first(file, savedAtOnce());
    first.setValue("Kept", "old");
    first.setValue("Dropped", "old");
    first.setValue("Both", "old");
    return file;
}

// Two programs holding one settings file (two bridges, the plug-in in two hosts) each save
// only what they changed into the file as it is then: neither undoes the other's changes, and
// of two changes to one value the later save's stays.
TEST(CheckedPropertiesFileTest, ProgramsSharingTheFileKeepEachOthersChanges)
{
    TempDirectory dir;
    const auto file = sharedFileOfOldValues(dir);
    qvr::CheckedPropertiesFile a(file, savedAtOnce());
    qvr::CheckedPropertiesFile b(file, savedAtOnce());
    a.setValue("FromA", "a");
    a.removeValue("Dropped");
    a.setValue("Both", "a");
    b.setValue("FromB", "b");
    b.setValue("Both", "b");
    EXPECT_TRUE(a.getLastSaveResult().wasOk());
    EXPECT_TRUE(b.getLastSaveResult().wasOk());

    qvr::CheckedPropertiesFile reread(file, savedAtOnce());
    EXPECT_EQ(reread.getValue("FromA"), "a");
    EXPECT_EQ(reread.getValue("FromB"), "b");
    EXPECT_EQ(reread.getValue("Kept"), "old");
    EXPECT_FALSE(reread.containsKey("Dropped"));
    EXPECT_EQ(reread.getValue("Both"), "b");
    // A later save of the first program keeps the second's value of the key it left alone.
    a.setValue("FromA", "a2");
    qvr::CheckedPropertiesFile last(file, savedAtOnce());
    EXPECT_EQ(last.getValue("Both"), "b");
    EXPECT_EQ(last.getValue("FromB"), "b");
    EXPECT_EQ(last.getValue("FromA"), "a2");
}

juce::PropertiesFile::Options savedWhenAsked()
{
    auto options = savedAtOnce();
    options.millisecondsBeforeSaving = -1;
    return options;
}

// A program stopped inside its save while it holds the lock between programs (under a
// debugger, on a slow disk): another program's save waits its 2 s and goes ahead; when the
// first goes on, it takes in what the other wrote. Nothing either changed is lost, and of a
// value both changed the newer file's stays.
TEST(CheckedPropertiesFileTest, AProgramStoppedInsideItsSaveLosesNoOtherProgramsChanges)
{
    TempDirectory dir;
    const auto file = sharedFileOfOldValues(dir);
    std::fflush(stdout);
    const pid_t stopped = ::fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0)
    {
#if defined(__linux__)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        qvr::CheckedPropertiesFile a(file, savedWhenAsked());
        a.setValue("FromA", "a");
        a.setValue("Both", "a");
        bool stoppedOnce = false; // a save that writes again after the stop goes on
        a.beforeReplace = [&stoppedOnce]
        {
            if (!std::exchange(stoppedOnce, true))
                ::raise(SIGSTOP);
        };
        const bool saved = a.save();
        _exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(stopped, &status, WNOHANG | WUNTRACED) == stopped; }))
        << "the first program's save did not stop";
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;

    qvr::CheckedPropertiesFile b(file, savedWhenAsked());
    b.setValue("FromB", "b");
    b.setValue("Both", "b");
    b.removeValue("Dropped");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(b.save());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900))
        << "it waited for the lock";

    ::kill(stopped, SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(stopped, &status, WNOHANG) == stopped; }))
        << "the first program's save did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    qvr::CheckedPropertiesFile reread(file, savedAtOnce());
    EXPECT_EQ(reread.getValue("FromA"), "a");
    EXPECT_EQ(reread.getValue("FromB"), "b") << file.loadFileAsString();
    EXPECT_EQ(reread.getValue("Kept"), "old");
    EXPECT_FALSE(reread.containsKey("Dropped")) << file.loadFileAsString();
    EXPECT_EQ(reread.getValue("Both"), "b") << file.loadFileAsString();
}

// Two programs each adding to a list value (a recent document, a remembered system) keep
// both additions, and each one's removals.
TEST(CheckedPropertiesFileTest, ListValuesKeepEachProgramsAdditionsAndRemovals)
{
    TempDirectory dir;
    const auto file = dir.file("Shared.settings");
    qvr::ListValueForm recent;
    recent.newestFirst = true;
    qvr::ListValueForm systems;
    systems.items = qvr::ListValueForm::Items::xmlChildren;
    systems.idAttribute = "id";
    const qvr::ListValueForms lists{{"recentFiles", recent}, {"DeviceIDs", systems}};
    {
        qvr::CheckedPropertiesFile first(file, savedAtOnce());
        first.setValue("recentFiles", "/old.qvrcfg\n/gone.qvrcfg");
        first.setValue("DeviceIDs", "<DeviceIDs><Device id=\"A\" name=\"a\"/></DeviceIDs>");
    }
    qvr::CheckedPropertiesFile a(file, savedAtOnce());
    qvr::CheckedPropertiesFile b(file, savedAtOnce());
    a.setListValueForms(lists);
    b.setListValueForms(lists);
    a.setValue("recentFiles", "/a.qvrcfg\n/old.qvrcfg");
    a.setValue("DeviceIDs",
               "<DeviceIDs><Device id=\"A\" name=\"a\"/><Device id=\"B\" name=\"b\"/></DeviceIDs>");
    b.setValue("recentFiles", "/b.qvrcfg\n/old.qvrcfg\n/gone.qvrcfg");
    b.setValue("DeviceIDs",
               "<DeviceIDs><Device id=\"A\" name=\"a\"/><Device id=\"C\" name=\"c\"/></DeviceIDs>");

    qvr::CheckedPropertiesFile reread(file, savedAtOnce());
    EXPECT_EQ(reread.getValue("recentFiles"), "/b.qvrcfg\n/a.qvrcfg\n/old.qvrcfg");
    EXPECT_EQ(reread.getValue("DeviceIDs"),
              "<DeviceIDs><Device id=\"A\" name=\"a\"/><Device id=\"B\" name=\"b\"/>"
              "<Device id=\"C\" name=\"c\"/></DeviceIDs>");
}

// A settings file that is a symbolic link (as dotfile managers keep it) is saved through
// it, into the file it names, whose permissions stay; a dangling link's file is made (with
// its folder); an unreadable file behind a link is kept beside that file. A loop of links
// is told plainly, and nothing is changed.
TEST(CheckedPropertiesFileTest, ASettingsFileThatIsALinkIsSavedThroughIt)
{
    struct Row
    {
        const char* name;
        const char* linkText; // the link's text, from dotfiles/Tool.settings in the home
        const char* oldText;  // what the named file holds first (nullptr: no file)
        const char* named;    // the file a save writes, from the home
    };
    const char* const kept =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Kept\" "
        "val=\"1\"/>\n</PROPERTIES>\n";
    const Row rows[] = {
        {"absolute link", "", kept, "dotfiles/Tool.settings"},
        {"relative link", "../dotfiles/Tool.settings", kept, "dotfiles/Tool.settings"},
        {"link to a link", "../dotfiles/second", kept, "dotfiles/Tool.settings"},
        {"dangling link", "../dotfiles/new/Tool.settings", nullptr, "dotfiles/new/Tool.settings"},
        {"unreadable file behind it", "../dotfiles/Tool.settings", "not xml <<<", "dotfiles/Tool.settings"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDirectory home;
        const auto link = home.file(".Tool/Tool.settings");
        const auto named = home.file(row.named);
        ASSERT_TRUE(link.getParentDirectory().createDirectory());
        ASSERT_TRUE(home.file("dotfiles").createDirectory());
        ASSERT_EQ(::symlink("Tool.settings", home.file("dotfiles/second").getFullPathName().toRawUTF8()), 0);
        if (row.oldText != nullptr)
        {
            ASSERT_TRUE(named.replaceWithText(row.oldText));
            ASSERT_EQ(::chmod(named.getFullPathName().toRawUTF8(), 0640), 0);
        }
        const juce::String linkText =
            *row.linkText != 0 ? juce::String(row.linkText) : named.getFullPathName();
        ASSERT_EQ(::symlink(linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        {
            qvr::CheckedPropertiesFile settings(link, savedAtOnce());
            const bool readable = row.oldText == nullptr || row.oldText == kept;
            EXPECT_EQ(settings.isValidFile(), readable) << settings.getReadProblem();
            if (!readable)
            {
                EXPECT_TRUE(settings.getReadProblem().contains("It was kept as " + named.getFullPathName() +
                                                               ".unreadable"))
                    << settings.getReadProblem();
                EXPECT_EQ(home.file("dotfiles/Tool.settings.unreadable").loadFileAsString(), row.oldText);
            }
            settings.setValue("New", 2);
            EXPECT_TRUE(settings.getLastSaveResult().wasOk())
                << settings.getLastSaveResult().getErrorMessage();
        }
        EXPECT_TRUE(link.isSymbolicLink());
        EXPECT_EQ(link.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"),
                  1)
            << "only the link is beside the link";
        qvr::CheckedPropertiesFile reread(named, savedAtOnce());
        EXPECT_EQ(reread.getIntValue("New"), 2);
        EXPECT_EQ(reread.getIntValue("Kept"), row.oldText == kept ? 1 : 0);
        struct stat info = {};
        ASSERT_EQ(::lstat(named.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        if (row.oldText == kept)
        {
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
    }

    // Two links naming each other.
    TempDirectory home;
    const auto first = home.file("Tool.settings");
    const auto second = home.file("Other.settings");
    ASSERT_EQ(::symlink("Other.settings", first.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("Tool.settings", second.getFullPathName().toRawUTF8()), 0);
    qvr::CheckedPropertiesFile settings(first, savedAtOnce());
    EXPECT_FALSE(settings.isValidFile());
    EXPECT_TRUE(settings.getReadProblem().contains(first.getFullPathName() +
                                                   " can't be read: its links lead round in a loop"))
        << settings.getReadProblem();
    juce::StringArray told;
    settings.onSaveFailed = [&](const juce::Result& r) { told.add(r.getErrorMessage()); };
    settings.setValue("New", 2);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(first.getFullPathName() + " can't be used: its links lead round in a loop"))
        << told[0];
    EXPECT_TRUE(first.isSymbolicLink() && second.isSymbolicLink());
    EXPECT_EQ(home.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);
}

// Each bad file gives empty settings, is kept beside as "<name>.unreadable" (a folder stays),
// and the reason is told in plain words; nothing blocks or overflows the stack.
TEST(CheckedPropertiesFileTest, AFileThatCannotBeUsedIsKeptBesideAndExplained)
{
    TempDirectory dir;
    const auto file = dir.file("Tool.settings");
    struct Row
    {
        const char* name;
        std::function<void()> make;
        const char* reason;
        bool keptBeside;
    };
    const Row rows[] = {
        {"200,000-deep XML", [&] { file.replaceWithText(deeplyNestedXml(200000)); },
         "nests its elements more than 100 levels deep", true},
        {"FIFO", [&] { makeFifo(file); }, "is a named pipe (FIFO), not a file", true},
        {"empty", [&] { file.replaceWithText(""); }, "is empty", true},
        {"garbage", [&] { file.replaceWithText("\x01\x02 not xml"); }, "is not well-formed XML", true},
        {"another root", [&] { file.replaceWithText("<OTHER/>"); }, "is not a settings file", true},
        {"folder", [&] { file.createDirectory(); }, "is a folder, not a file", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        file.deleteRecursively();
        dir.file("Tool.settings.unreadable").deleteFile();
        row.make();
        const auto child = runInChild(
            [&]
            {
                qvr::CheckedPropertiesFile settings(file, savedAtOnce());
                EXPECT_FALSE(settings.isValidFile());
                EXPECT_TRUE(settings.getAllProperties().size() == 0);
                const auto& problem = settings.getReadProblem();
                EXPECT_TRUE(problem.contains(file.getFullPathName() + " " + row.reason)) << problem;
                EXPECT_EQ(problem.contains("It was kept as " + file.getFullPathName() + ".unreadable"),
                          row.keptBeside)
                    << problem;
                EXPECT_TRUE(problem.contains("the settings start from their defaults")) << problem;
            },
            ChildOptions{false, std::chrono::milliseconds(10000)});
        EXPECT_TRUE(child.passed) << child.outcome;
        EXPECT_EQ(dir.file("Tool.settings.unreadable").exists(), row.keptBeside);
    }
}

// A value whose text is XML nested too deeply (escaped in its attribute, so the file itself
// is flat) would overflow the stack when read as XML or saved: it is left out and told. (Any
// depth past the bound stands for the 200,000 levels of the file tests.)
TEST(CheckedPropertiesFileTest, AValueNestedTooDeeplyIsLeftOut)
{
    TempDirectory dir;
    const auto file = dir.file("Tool.settings");
    auto document = std::make_unique<juce::XmlElement>("PROPERTIES");
    auto* deep = document->createNewChildElement("VALUE");
    deep->setAttribute("name", "meterColors");
    deep->setAttribute("val", deeplyNestedXml(150, "meterColors"));
    auto* fine = document->createNewChildElement("VALUE");
    fine->setAttribute("name", "PeakHold");
    fine->setAttribute("val", "5");
    ASSERT_TRUE(file.replaceWithText(document->toString()));

    const auto child = runInChild(
        [&]
        {
            qvr::CheckedPropertiesFile settings(file, savedAtOnce());
            EXPECT_FALSE(settings.containsKey("meterColors"));
            EXPECT_EQ(settings.getIntValue("PeakHold"), 5);
            EXPECT_TRUE(settings.getReadProblem().contains("(meterColors); they were left out"))
                << settings.getReadProblem();
            settings.setValue("PeakHold", 6);
            EXPECT_TRUE(settings.getLastSaveResult().wasOk());
        });
    EXPECT_TRUE(child.passed) << child.outcome;
}

// A failed save keeps the values unsaved and is told once until a save succeeds again.
TEST(CheckedPropertiesFileTest, AFailedSaveIsToldOnceAndTheValuesStayUnsaved)
{
    TempDirectory dir;
    const auto file = dir.file("sub/Tool.settings");
    ASSERT_TRUE(file.createDirectory()); // a folder where the file should be
    qvr::CheckedPropertiesFile settings(file, savedAtOnce());
    juce::StringArray told;
    settings.onSaveFailed = [&](const juce::Result& r) { told.add(r.getErrorMessage()); };
    settings.setValue("A", 1);
    settings.setValue("A", 2);
    EXPECT_TRUE(settings.needsToBeSaved());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(file.getFullPathName())) << told[0];

    ASSERT_TRUE(file.deleteRecursively());
    settings.setValue("A", 3);
    EXPECT_FALSE(settings.needsToBeSaved());
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(juce::PropertiesFile(file, savedAtOnce()).getIntValue("A"), 3);
}
} // namespace

namespace
{
// A settings file that is a link to something that is no regular file (a device node, a FIFO,
// a socket, a folder, all of the test's own): the settings start from their defaults and the
// reason names the link and what it names, nothing behind the link is moved or replaced, and a
// save fails, told once, without writing through it. Run as root with a link to a device of
// /dev, the device was renamed to "<node>.unreadable" and a file saved in its place.
TEST(CheckedPropertiesFileTest, ALinkToWhatIsNoFileIsLeftAsItIsAndNeverSavedThrough)
{
    struct Row
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        const char* kind;
        const char* saveReason; // after the node's path
    };
    const Row rows[] = {
        {"device node", makeDeviceNode, "is a device, not a file", " is a device, not a file"},
        {"FIFO", makeFifo, "is a named pipe (FIFO), not a file", " is a named pipe (FIFO), not a file"},
        {"socket", makeSocketFile, "is a socket, not a file", " is a socket, not a file"},
        {"folder", [](const juce::File& f) { return f.createDirectory().wasOk(); }, "is a folder, not a file",
         "): a folder of that name is in the way"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDirectory home;
        const auto link = home.file(".Tool/Tool.settings");
        const auto node = home.file("nodes/node");
        ASSERT_TRUE(link.getParentDirectory().createDirectory());
        ASSERT_TRUE(node.getParentDirectory().createDirectory());
        if (!row.make(node))
        {
            std::printf("cannot make a %s here (needs root): skipped\n", row.name);
            continue;
        }
        ASSERT_EQ(::symlink("../nodes/node", link.getFullPathName().toRawUTF8()), 0);
        const auto before = identityOf(node);

        const auto child = runInChild(
            [&]
            {
                qvr::CheckedPropertiesFile settings(link, savedAtOnce());
                EXPECT_FALSE(settings.isValidFile());
                EXPECT_EQ(settings.getAllProperties().size(), 0);
                const auto& problem = settings.getReadProblem();
                EXPECT_TRUE(problem.contains("The file " + link.getFullPathName() + " is a link to " +
                                             node.getFullPathName() + ", which " + row.kind))
                    << problem;
                EXPECT_TRUE(problem.contains("It was left as it is; the settings start from their defaults"))
                    << problem;
                juce::StringArray told;
                settings.onSaveFailed = [&](const juce::Result& r) { told.add(r.getErrorMessage()); };
                settings.setValue("New", 1);
                settings.setValue("Newer", 2);
                EXPECT_FALSE(settings.getLastSaveResult().wasOk());
                ASSERT_EQ(told.size(), 1);
                EXPECT_TRUE(told[0].contains(node.getFullPathName() + row.saveReason)) << told[0];
            },
            ChildOptions{false, std::chrono::milliseconds(10000)});
        EXPECT_TRUE(child.passed) << child.outcome;
        EXPECT_TRUE(identityOf(node) == before)
            << identityOf(node).describe() << " was " << before.describe();
        EXPECT_TRUE(link.isSymbolicLink());
        EXPECT_EQ(home.get().findChildFiles(juce::File::findFilesAndDirectories, true, "*").size(), 4)
            << "only the two folders, the link and the node";
    }
}
} // namespace
