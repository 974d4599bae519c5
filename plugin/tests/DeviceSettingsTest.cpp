#include <cstdlib>

#include <gtest/gtest.h>

#include "display/QVRColours.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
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
} // namespace
