#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "display/QVRColours.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

namespace
{
// Points HOME at an empty folder for one test; the settings file goes there.
class DeviceSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        oldHome_ = std::getenv("HOME");
        ::setenv("HOME", home_.get().getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { ::setenv("HOME", oldHome_.c_str(), 1); }

    juce::File settingsFile() const
    {
        return home_.file(".Tessel-Meter").getChildFile("Tessel-Meter.settings");
    }

    // The file as another process would read it.
    juce::String storedValue(const juce::String& key) const
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file(settingsFile(), options);
        return file.getValue(key, "<absent>");
    }

    testing_support::TempDirectory home_;
    std::string oldHome_;
};

// First start of a plug-in system: the file appears with all built-in gradients, a new
// identity and the any-address.
TEST_F(DeviceSettingsTest, FirstStartCreatesTheFile)
{
    EXPECT_FALSE(settingsFile().exists());
    {
        MeterDataServer server;
        EXPECT_TRUE(settingsFile().existsAsFile());
        EXPECT_EQ(server.ipAddress_.toString(), "0.0.0.0");
        EXPECT_EQ(storedValue("IPAddress"), "0.0.0.0");
        EXPECT_EQ(storedValue("DeviceID"), juce::String(server.deviceID_.toString()));
        EXPECT_EQ(storedValue("DeviceID").length(), 32);
        EXPECT_TRUE(storedValue("DeviceID").toUpperCase() == storedValue("DeviceID"));
        EXPECT_EQ(server.deviceName_, "Sprig Meter");

        const auto colours = juce::parseXML(storedValue("MeterColors"));
        ASSERT_NE(colours, nullptr);
        EXPECT_EQ(colours->getTagName(), "meterColors");
        EXPECT_EQ(colours->getNumChildElements(), static_cast<int>(QVRColours::gradientDefinitions_.size()));
    }
    {
        // A second start keeps the identity.
        const auto id = storedValue("DeviceID");
        MeterDataServer server;
        EXPECT_EQ(juce::String(server.deviceID_.toString()), id);
    }
}

TEST_F(DeviceSettingsTest, StoredAddressNotOnThisMachineFallsBackToAny)
{
    {
        DeviceSettings settings;
        settings.setIPAddress("10.123.45.67");
        settings.storeValue("DeviceID", "short");
    }
    MeterDataServer server;
    EXPECT_EQ(server.ipAddress_.toString(), "0.0.0.0");
    EXPECT_EQ(storedValue("IPAddress"), "0.0.0.0");
    EXPECT_EQ(storedValue("DeviceID").length(), 32);
}

TEST_F(DeviceSettingsTest, SetterValueIsInTheFileBeforeItReturns)
{
    DeviceSettings settings;
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } counter;
    settings.addChangeListener(&counter);

    settings.setPeakHold(kMeterHold_HalfSecond);
    EXPECT_EQ(storedValue("PeakHold"), "6");
    settings.setBallisticsType(0x400);
    EXPECT_EQ(storedValue("BallisticsType"), "1024");
    settings.setShowMeterLabel(true);
    EXPECT_EQ(storedValue("ShowMeterLabel"), "1");
    settings.setIPAddress("127.0.0.1");
    EXPECT_EQ(storedValue("IPAddress"), "127.0.0.1");
    settings.setMarkIncrements(9);
    EXPECT_EQ(storedValue("MarkIncrements"), "9");

    // Any number of changes before the message loop runs reach a listener once.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return counter.calls > 0; }));
    EXPECT_EQ(counter.calls, 1);
    settings.removeChangeListener(&counter);
}

TEST_F(DeviceSettingsTest, AbsentKeysReadTheirDefaults)
{
    DeviceSettings settings;
    auto& file = settings.getUserSettings();
    EXPECT_EQ(settings.getBallisticsType(), 2);
    EXPECT_EQ(settings.getPeakHold(), 1);
    EXPECT_EQ(settings.getClipIndicator(), 1);
    EXPECT_FALSE(file.getBoolValue("ShowMeterLabel", false));
    EXPECT_EQ(file.getIntValue("RefreshRate", DeviceSettings::kDefaultRefreshRate), 2);

    // Key names are case-sensitive.
    settings.setIPAddress("127.0.0.1");
    EXPECT_FALSE(file.containsKey("ipaddress"));
}

TEST_F(DeviceSettingsTest, UnreadableGradientTextIsLeftAsItIs)
{
    {
        DeviceSettings settings;
        settings.storeValue("MeterColors", "<meterColors><broken");
    }
    DeviceSettings again;
    EXPECT_EQ(storedValue("MeterColors"), "<meterColors><broken");
}

// A file that cannot be written is traced and loses nothing in memory.
TEST_F(DeviceSettingsTest, FailedWriteKeepsTheValueInMemory)
{
    settingsFile().createDirectory(); // a folder where the file should be
    DeviceSettings settings;
    settings.setPeakHold(kMeterHold_1Second);
    EXPECT_EQ(settings.getPeakHold(), 5);
    EXPECT_TRUE(settings.getUserSettings().needsToBeSaved());
}

// A settings file that cannot be used no longer crashes (XML nested 200,000 deep) or blocks
// (a FIFO) the host that loads the plug-in, nor is it replaced silently (empty, garbage): the
// defaults apply, the file is kept beside as ".unreadable", and the trace says why.
TEST_F(DeviceSettingsTest, AFileThatCannotBeUsedGivesDefaultsIsKeptBesideAndTraced)
{
    struct Row
    {
        const char* what;
        std::function<void(const juce::File&)> make;
        const char* reason;
    };
    const Row rows[] = {
        {"200,000-deep XML",
         [](const juce::File& f) { f.replaceWithText(testing_support::deeplyNestedXml(200000)); },
         "nests its elements more than 100 levels deep"},
        {"FIFO", [](const juce::File& f) { testing_support::makeFifo(f); },
         "is a named pipe (FIFO), not a file"},
        {"empty", [](const juce::File& f) { f.replaceWithText(""); }, "is empty"},
        {"garbage", [](const juce::File& f) { f.replaceWithText("PeakHold=5"); }, "is not well-formed XML"},
    };
    const auto aside = settingsFile().getSiblingFile("Tessel-Meter.settings.unreadable");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        settingsFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory());
        row.make(settingsFile());
        const auto child = testing_support::runInChild(
            [&]
            {
                DeviceSettings settings;
                EXPECT_EQ(settings.getPeakHold(), DeviceSettings::kDefaultPeakHold);
                settings.setPeakHold(kMeterHold_1Second);
            },
            testing_support::ChildOptions{true, std::chrono::milliseconds(20000)});
        EXPECT_TRUE(child.passed) << child.outcome;
        EXPECT_NE(child.trace.find(row.reason), std::string::npos) << child.trace;
        EXPECT_NE(child.trace.find("kept as " + aside.getFullPathName().toStdString()), std::string::npos)
            << child.trace;
        // Asserted: with a FIFO still in its place, reading the file would block this test.
        ASSERT_TRUE(aside.exists());
        EXPECT_EQ(storedValue("PeakHold"), "5") << "the new file is sound";
    }
}

// A write on a nearly full disk (a 256 KiB tmpfs with 4-12 KiB free, files of 6,000-14,000
// bytes) replaces the file whole or keeps the old one whole and traces why.
TEST_F(DeviceSettingsTest, AWriteOnANearlyFullDiskNeverLeavesATruncatedFile)
{
    juce::String before;
    testing_support::runNearlyFullDiskCases(
        settingsFile().getParentDirectory(),
        [&]
        {
            settingsFile().deleteFile();
            {
                DeviceSettings old;
                old.storeValue("Padding", juce::String::repeatedString("o", 1000));
            }
            before = settingsFile().loadFileAsString();
        },
        [&](int size)
        {
            const auto padding = juce::String::repeatedString("n", size - 3000);
            DeviceSettings settings;
            settings.storeValue("Padding", padding);
            if (!settings.getUserSettings().needsToBeSaved())
            {
                EXPECT_EQ(storedValue("Padding"), padding) << "a truncated file";
                return false;
            }
            EXPECT_EQ(settingsFile().loadFileAsString(), before);
            EXPECT_TRUE(settings.getUserSettings().getLastSaveResult().getErrorMessage().contains(
                "the disk is full"));
            return true;
        });
}
} // namespace

// The settings tests point HOME at a test folder; test processes run in parallel, so two
// processes that create their folders at the same moment must still get two folders (a
// shared one let one process's settings file overwrite the other's between a setter and
// its check).
TEST(TestFolderTest, ProcessesCreatingFoldersTogetherGetSeparateOnes)
{
    constexpr int kProcesses = 8;
    // Separate pipes for the start and the end: with one, a quick child could take a slower
    // one's start byte as its own end and leave that child (and this test) waiting for ever.
    int go[2];
    int done[2];
    int results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            char byte = 0;
            // All children wait for one signal, then create their folders at once.
            if (::read(go[0], &byte, 1) != 1)
                _exit(2);
            {
                testing_support::TempDirectory dir;
                std::string line = dir.get().getFullPathName().toStdString();
                line.resize(255, ' ');
                if (::write(results[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(3);
                // Keeps the folder until every child has reported its own.
                if (::read(done[0], &byte, 1) != 1)
                    _exit(4);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    const std::string release(kProcesses, 'g');
    ASSERT_EQ(::write(go[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));

    std::set<std::string> folders;
    for (int i = 0; i < kProcesses; ++i)
    {
        std::string line(255, ' ');
        ASSERT_EQ(::read(results[0], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        folders.insert(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    ASSERT_EQ(::write(done[1], release.data(), release.size()), static_cast<ssize_t>(release.size()));
    for (const pid_t pid : children)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(go[0]);
    ::close(go[1]);
    ::close(done[0]);
    ::close(done[1]);
    ::close(results[0]);
    ::close(results[1]);

    EXPECT_EQ(folders.size(), static_cast<size_t>(kProcesses)) << "processes shared a test folder";
    for (const auto& folder : folders)
        EXPECT_FALSE(juce::File(folder).exists()) << folder << " was left behind";
}
