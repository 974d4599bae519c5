// The plug-in's own settings file ("~/.Tessel-Meter/Tessel-Meter.settings") as a real host
// meets it: a file of XML nested 200,000 deep crashed the host that loaded the plug-in, a FIFO
// blocked it for good, and an empty or garbage file was replaced without a trace. Now the host
// loads the plug-in and plays on, the bad file is kept beside, and a sound file takes its place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/BadFiles.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

TEST(PluginSettingsFileSystemTest, AHostLoadsThePluginWhateverItsSettingsFileHolds)
{
    if (!testing_support::insideOneTestNetwork())
        GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
    struct Row
    {
        const char* what;
        std::function<void(const juce::File&)> make;
    };
    const Row rows[] = {
        {"200,000-deep XML",
         [](const juce::File& f) { f.replaceWithText(testing_support::deeplyNestedXml(200000)); }},
        {"FIFO", [](const juce::File& f) { testing_support::makeFifo(f); }},
        {"garbage", [](const juce::File& f) { f.replaceWithText("<PROPERTIES><VALUE name="); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        testing_support::TempDirectory home;
        const auto settings = home.file(".Tessel-Meter/Tessel-Meter.settings");
        ASSERT_TRUE(settings.getParentDirectory().createDirectory());
        row.make(settings);

        testing_support::ChildProgram::Options options;
        options.arguments = {"--tracks", "1"};
        options.environment["HOME"] = home.get().getFullPathName().toStdString();
        options.outputFile = home.file("host.txt").getFullPathName().toStdString();
        testing_support::ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
        const bool loaded = testing_support::waitUntil(
            [&] { return host.output().find("loaded 1 tracks") != std::string::npos || !host.running(); },
            60s);
        EXPECT_TRUE(loaded && host.running()) << host.output();
        EXPECT_TRUE(settings.getSiblingFile("Tessel-Meter.settings.unreadable").exists());
        std::unique_ptr<juce::XmlElement> written;
        // Read only when no FIFO is left in its place (reading one would block this test).
        if (!testing_support::isFifo(settings) && settings.existsAsFile())
            written = juce::parseXML(settings);
        ASSERT_NE(written, nullptr) << "no sound settings file";
        EXPECT_NE(written->getChildByAttribute("name", "DeviceID"), nullptr);
        EXPECT_TRUE(host.terminate());
    }
}
} // namespace
