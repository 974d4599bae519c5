// The properties file read and saved through the checked reader and writer: JUCE's format
// kept byte for byte, bad files kept beside with a plain reason, failed saves reported once.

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

// Two programs holding one settings file (two bridges, the plug-in in two hosts) each save
// only what they changed into the file as it is then: neither undoes the other's changes, and
// of two changes to one value the later save's stays.
TEST(CheckedPropertiesFileTest, ProgramsSharingTheFileKeepEachOthersChanges)
{
    TempDirectory dir;
    const auto file = dir.file("Shared.settings");
    {
        qvr::CheckedPropertiesFile first(file, savedAtOnce());
        first.setValue("Kept", "old");
        first.setValue("Dropped", "old");
        first.setValue("Both", "old");
    }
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
