#include <gtest/gtest.h>

#include "bridge/app/Settings.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/MeterSpacing.h"
#include "bridge/core/RecentFiles.h"
#include "foundation/StartupOptions.h"
#include "foundation/UUID.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
// Counts the change messages the settings send.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter(juce::ChangeBroadcaster& b) : broadcaster(b)
    {
        broadcaster.addChangeListener(this);
    }
    ~ChangeCounter() override { broadcaster.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Lets every queued change message arrive.
void deliverMessages()
{
    pumpFor(std::chrono::milliseconds(100));
}

struct SettingsTest : ::testing::Test
{
    TempDirectory dir;
    juce::File file = dir.file("Gantry.settings");
};
} // namespace

TEST_F(SettingsTest, FileLivesWhereJuceKeepsTheApplicationsProperties)
{
    const auto expected = juce::File("~").getChildFile(".Gantry").getChildFile("Gantry.settings");
#if JUCE_LINUX
    EXPECT_EQ(Settings::defaultFile(), expected);
#endif
    const auto options = Settings::fileOptions();
    EXPECT_EQ(options.applicationName, "Gantry");
    EXPECT_EQ(options.filenameSuffix, "settings");
    EXPECT_EQ(options.osxLibrarySubFolder, "Preferences");
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
}

// The gap between strips: the setting picks one of three start-up options. Each row runs
// in a child, since the option registry is read once per process.
TEST_F(SettingsTest, SpacingBetweenMetersFollowsTheSettingAndTheOptionFile)
{
    struct Row
    {
        const char* setting; // null: key absent
        const char* options; // option file text, null: no file
        int expected;
    };
    const Row rows[] = {
        {nullptr, nullptr, 4},
        {"1", nullptr, 2},
        {"3", nullptr, 24},
        {"7", nullptr, 4},
        {"1",
         R"(<StartupOptions><Option type="StartupOptionInt32" name="SpacingBetweenMetersNarrow" value="5"/></StartupOptions>)",
         5},
        {"3",
         R"(<StartupOptions><Option type="StartupOptionInt32" name="SpacingBetweenMetersWide" value="40"/></StartupOptions>)",
         40},
    };
    for (const auto& row : rows)
    {
        const auto result = runInChild(
            [&]
            {
                const auto optionsFile = dir.file("options.xml");
                if (row.options != nullptr)
                    optionsFile.replaceWithText(row.options);
                Singleton<StartupOptions>::getInstance()->initialize(
                    optionsFile.getFullPathName().toStdString());
                Settings settings(file);
                if (row.setting != nullptr)
                    settings.setValue("SpacingBetweenMeters", juce::String(row.setting).getIntValue());
                EXPECT_EQ(getSpacingBetweenMeters(settings), row.expected);
            });
        EXPECT_TRUE(result.passed) << "setting " << (row.setting ? row.setting : "absent") << ": "
                                   << result.outcome;
    }
}

TEST_F(SettingsTest, DefaultMeterNameKeepsItsTrailingBlank)
{
    Settings settings(file);
    EXPECT_EQ(settings.getDefaultMeterName(), "Meter ");
    settings.setValue("DefaultMeterName", "Input ");
    EXPECT_EQ(settings.getDefaultMeterName(), "Input ");
}

TEST_F(SettingsTest, RecentFilesMoveToTheFrontAndKeepTen)
{
    std::vector<juce::File> documents;
    for (int i = 0; i < 11; ++i)
    {
        documents.push_back(dir.file("doc" + juce::String(i) + ".qvrcfg"));
        documents.back().replaceWithText("x");
    }
    {
        Settings settings(file);
        for (int i = 0; i < 3; ++i)
            registerRecentFile(juce::URL(documents[static_cast<size_t>(i)]), settings);
        // doc0 is third: opening it again moves it to the front without a duplicate.
        registerRecentFile(juce::URL(documents[0]), settings);
        EXPECT_EQ(settings.getRecentFiles(),
                  juce::StringArray(documents[0].getFullPathName(), documents[2].getFullPathName(),
                                    documents[1].getFullPathName()));
        for (size_t i = 3; i < 11; ++i)
            registerRecentFile(juce::URL(documents[i]), settings);
        const auto recent = settings.getRecentFiles();
        ASSERT_EQ(recent.size(), 10);
        EXPECT_EQ(recent[0], documents[10].getFullPathName());
        EXPECT_FALSE(recent.contains(documents[1].getFullPathName())) << "the oldest is pushed out";
    }
    // The list survives the file; at the next start, entries whose files went are dropped.
    documents[10].deleteFile();
    Settings again(file);
    const auto recent = again.getRecentFiles();
    EXPECT_EQ(recent.size(), 9);
    EXPECT_FALSE(recent.contains(documents[10].getFullPathName()));
    EXPECT_EQ(recent[0], documents[9].getFullPathName());
    EXPECT_FALSE(again.getValue("recentFiles", {}).contains(documents[10].getFullPathName()));
}

TEST_F(SettingsTest, MoreThanTenStoredLinesKeepTheFirstTen)
{
    juce::StringArray lines;
    for (int i = 0; i < 12; ++i)
    {
        const auto doc = dir.file("d" + juce::String(i));
        doc.replaceWithText("x");
        lines.add(doc.getFullPathName());
    }
    {
        Settings settings(file);
        settings.setValue("recentFiles", lines.joinIntoString("\n"));
    }
    Settings settings(file);
    lines.removeRange(10, 2);
    EXPECT_EQ(settings.getRecentFiles(), lines);
}

// The remembered systems as the systems dialog writes them and start-up reads them.
TEST_F(SettingsTest, DeviceIDsRoundTripInOrderThroughTheFile)
{
    const auto a = DeviceID::createRandom();
    const auto b = DeviceID::createRandom();
    {
        Settings settings(file);
        RememberedSystems::remember(settings, a, "Stage A");
        RememberedSystems::remember(settings, b, "Stage B");
    }
    // Stored as a child element of the VALUE element, not as escaped text.
    const auto stored = juce::parseXML(file);
    ASSERT_NE(stored, nullptr);
    auto* value = stored->getChildByAttribute("name", "DeviceIDs");
    ASSERT_NE(value, nullptr);
    auto* root = value->getChildByName("DeviceIDs");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildElements(), 2);
    EXPECT_EQ(root->getChildElement(0)->getTagName(), "Device");
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("id"), juce::String(a.toString()).toUpperCase());
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("name"), "Stage A");

    Settings settings(file);
    auto systems = RememberedSystems::read(settings);
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0], std::make_pair(a, std::string("Stage A")));
    EXPECT_EQ(systems[1], std::make_pair(b, std::string("Stage B")));

    RememberedSystems::forget(settings, a);
    systems = RememberedSystems::read(settings);
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(systems[0].first, b);
}

TEST_F(SettingsTest, OneChangeMessagePerBatchAndNoneForAnEqualValue)
{
    Settings settings(file);
    ChangeCounter counter(settings.getChangeBroadcaster());
    settings.setValue("UseUniversalMeterComponent", true);
    deliverMessages();
    EXPECT_EQ(counter.count, 1);

    settings.setValue("UseUniversalMeterComponent", true);
    deliverMessages();
    EXPECT_EQ(counter.count, 1) << "an equal value is no change";

    settings.setValue("RowsToDisplay", 3);
    settings.setValue("DevicePerRow", true);
    settings.setValue("BallisticsType", 8);
    deliverMessages();
    EXPECT_EQ(counter.count, 2) << "three changes before the message loop runs make one message";
}

TEST_F(SettingsTest, ValuesPersistAndTextThatIsNoNumberReadsAsJucesConversion)
{
    {
        Settings settings(file);
        settings.setValue("DisplayPopOverPeakLevel", -3.5);
        settings.setValue("AlwaysOnTop", true);
        settings.setValue("RowsToDisplay", "many");
    }
    Settings settings(file);
    EXPECT_DOUBLE_EQ(settings.getDoubleValue("DisplayPopOverPeakLevel", -6.0), -3.5);
    EXPECT_TRUE(settings.getBoolValue("AlwaysOnTop", false));
    EXPECT_EQ(settings.getIntValue("RowsToDisplay", 1), 0) << "the default applies only to an absent key";
    EXPECT_EQ(settings.getIntValue("rowsToDisplay", 1), 1) << "keys are case-sensitive";
}

// A damaged file gives the defaults and a trace, is kept aside, and is not written over.
TEST_F(SettingsTest, UnreadableFileGivesDefaultsATraceAndIsKeptAside)
{
    // Bytes of no format: not XML and neither of JUCE's binary magic numbers.
    juce::MemoryBlock binary;
    juce::Random random(42);
    for (int i = 0; i < 4096; ++i)
    {
        const auto byte = static_cast<char>(random.nextInt(256));
        binary.append(&byte, 1);
    }
    binary[0] = 0x7f;
    struct Row
    {
        const char* what;
        std::function<void(const juce::File&)> write;
    };
    const Row rows[] = {
        {"truncated XML",
         [](const juce::File& f) {
             f.replaceWithText(
                 "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"DeviceID\" val=\"0123");
         }},
        {"binary", [&](const juce::File& f) { f.replaceWithData(binary.getData(), binary.getSize()); }},
        {"other XML", [](const juce::File& f)
         { f.replaceWithText("<SETTINGS><VALUE name=\"a\" val=\"b\"/></SETTINGS>"); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        file.deleteFile();
        dir.file("Gantry.settings.unreadable").deleteFile();
        row.write(file);
        juce::MemoryBlock original;
        file.loadFileAsData(original);
        const auto result = runInChild(
            [&]
            {
                Settings settings(file);
                EXPECT_EQ(settings.getIntValue("BallisticsType", 2), 2);
                EXPECT_EQ(settings.getValue("DeviceID", {}), "");
                settings.setValue("BallisticsType", 8);
            },
            {true, std::chrono::milliseconds(20000)});
        EXPECT_TRUE(result.passed) << result.outcome;
        EXPECT_NE(result.trace.find("Settings::Settings - settings file"), std::string::npos) << result.trace;
        juce::MemoryBlock aside;
        ASSERT_TRUE(dir.file("Gantry.settings.unreadable").loadFileAsData(aside));
        EXPECT_EQ(aside, original);
        Settings settings(file);
        EXPECT_EQ(settings.getIntValue("BallisticsType", 2), 8) << "the new file is sound";
    }
}

// A settings file that would crash the bridge (XML nested 200,000 deep overflows the parser's
// stack) or hang it (a FIFO blocks the reader) at every start: defaults, the file kept beside,
// and the reason for the user's alert.
TEST_F(SettingsTest, FilesThatWouldCrashOrHangGiveDefaultsAndAReason)
{
    struct Row
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Row rows[] = {
        {"200,000-deep XML", [&] { file.replaceWithText(deeplyNestedXml(200000)); },
         "nests its elements more than 100 levels deep"},
        {"FIFO", [&] { makeFifo(file); }, "is a named pipe (FIFO), not a file"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        file.deleteFile();
        dir.file("Gantry.settings.unreadable").deleteFile();
        row.make();
        // In this process: the settings start a save timer, and a child forked while the
        // timer thread held its lock could wait for it for ever.
        {
            Settings settings(file);
            EXPECT_EQ(settings.getIntValue("BallisticsType", 2), 2);
            EXPECT_TRUE(settings.getReadProblem().contains(row.reason)) << settings.getReadProblem();
            EXPECT_TRUE(
                settings.getReadProblem().contains("kept as " + file.getFullPathName() + ".unreadable"))
                << settings.getReadProblem();
        }
        EXPECT_TRUE(dir.file("Gantry.settings.unreadable").exists());
    }
}

// A save on a nearly full disk (a 256 KiB tmpfs with 4-12 KiB free, the new file 6,000-14,000
// bytes, as the file after a first run) either writes the whole new file or keeps the old one
// whole and says why; it never leaves a truncated file, nor a temporary one.
TEST_F(SettingsTest, ASaveOnANearlyFullDiskNeverLeavesATruncatedFile)
{
    const auto disk = dir.file("disk");
    const auto onDisk = disk.getChildFile("Gantry.settings");
    juce::MemoryBlock before;
    runNearlyFullDiskCases(
        disk,
        [&]
        {
            onDisk.deleteFile();
            {
                Settings old(onDisk);
                old.setValue("Padding", juce::String::repeatedString("o", 3000));
            }
            before.reset(); // loadFileAsData appends
            ASSERT_TRUE(onDisk.loadFileAsData(before));
        },
        [&](int size)
        {
            juce::StringArray told;
            {
                Settings settings(onDisk);
                settings.setSaveFailureHandler([&](const juce::Result& r) { told.add(r.getErrorMessage()); });
                settings.setValue("Padding", juce::String::repeatedString("n", size));
                settings.getPropertiesFile().saveIfNeeded();
            }
            juce::MemoryBlock after;
            EXPECT_TRUE(onDisk.loadFileAsData(after));
            if (after != before)
            {
                EXPECT_EQ(Settings(onDisk).getValue("Padding", {}).length(), size) << "a truncated file";
                EXPECT_TRUE(told.isEmpty());
                return false;
            }
            EXPECT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].contains(onDisk.getFullPathName() + ": the disk is full")) << told[0];
            return true;
        });
}

// Temporaries that killed saves left (this program's and the library's, as older versions
// saved) go at the next save of the settings.
TEST_F(SettingsTest, TheNextSaveRemovesTheTemporariesOfKilledSaves)
{
    {
        Settings settings(file);
    }
    ASSERT_TRUE(dir.file(".Gantry.settings.saving4242.tmp").replaceWithText("<PROPERTIES/>"));
    ASSERT_TRUE(dir.file("Gantry_temp5e7c01a2.settings").replaceWithText("<PROPERTIES/>"));
    {
        Settings settings(file);
        settings.setValue("BallisticsType", 8);
    }
    // The settings and the lock their saves take turns on.
    EXPECT_EQ(dir.get().getNumberOfChildFiles(juce::File::findFiles, "*"), 2);
    EXPECT_TRUE(dir.file("Gantry.settings.lock").existsAsFile());
    EXPECT_EQ(Settings(file).getIntValue("BallisticsType", 2), 8);
}
