// Where an installed plug-in looks for its helper, for each install layout.

#include <gtest/gtest.h>

#include "plugin/HelperClient.h"
#include "plugin/InstalledHelper.h"

namespace
{
// Checks the path rule that leads from a plug-in binary to its helper. A table pairs binary paths
// with expected results and runs through helperForBinary, further calls vary the program folder
// and the home folder, and the last test compares the default path with the running binary's own
// location. The tests create none of the paths they name.
struct LayoutCase
{
    // Shown when a row fails, but also an input: a text containing "trailing slash" makes the loop
    // pass the home folder with one.
    const char* what;
    const char* binary;
    const char* helper;
};

// A system install keeps what precedes lib: /tmp/stage/usr/local/lib/vst3/... gives
// /tmp/stage/usr/local/bin. A per-user folder directly under the given home leads to .local/bin
// there instead.
const LayoutCase kLayouts[] = {
    {"Debian package, VST3", "/usr/lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
     "/usr/bin/tessel-meter-helper"},
    {"default prefix, LV2", "/usr/local/lib/lv2/SprigMeter.lv2/libSprigMeter.so",
     "/usr/local/bin/tessel-meter-helper"},
    {"staged install (DESTDIR)",
     "/tmp/stage/usr/local/lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
     "/tmp/stage/usr/local/bin/tessel-meter-helper"},
    {"per-user VST3", "/home/ana/.vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
     "/home/ana/.local/bin/tessel-meter-helper"},
    {"per-user LV2, home given with a trailing slash", "/home/ana/.lv2/SprigMeter.lv2/libSprigMeter.so",
     "/home/ana/.local/bin/tessel-meter-helper"},
    {"standalone program", "/usr/bin/sprig-meter", "/usr/bin/tessel-meter-helper"},
    {"build tree",
     "/src/build/release/plugin/TesselMeter_artefacts/Release/VST3/SprigMeter.vst3/Contents/x86_64-linux/"
     "SprigMeter.so",
     ""},
    {"another user's plug-in folder", "/home/bo/.vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
     ""},
    {"a vst3 folder not under lib", "/opt/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so", ""},
    {"path with dot segments", "/usr/lib/vst3/../vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
     "/usr/bin/tessel-meter-helper"},
    {"relative path", "lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so", ""},
    {"empty path", "", ""},
};
} // namespace

TEST(InstalledHelperTest, eachInstallLayoutFindsTheHelperOfItsOwnInstall)
{
    for (const auto& layout : kLayouts)
    {
        SCOPED_TRACE(layout.what);
        const std::string home =
            std::string(layout.what).find("trailing slash") != std::string::npos ? "/home/ana/" : "/home/ana";
        // With "/home/ana/" the result must still be /home/ana/.local/bin/tessel-meter-helper,
        // without a doubled slash.
        EXPECT_EQ(InstalledHelper::helperForBinary(layout.binary, home), layout.helper);
    }
}

TEST(InstalledHelperTest, theProgramFolderFollowsTheInstallsAndNoHomeMeansNoPerUserInstall)
{
    // The third argument replaces bin in the result; the table's calls leave it out and expect
    // bin.
    EXPECT_EQ(
        InstalledHelper::helperForBinary("/usr/lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so",
                                         "/home/ana", "libexec"),
        "/usr/libexec/tessel-meter-helper");
    EXPECT_EQ(InstalledHelper::helperForBinary(
                  "/home/ana/.vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so", ""),
              "");
}

// A test program is no plug-in bundle: its default is a helper beside it, which is not there,
// so tests never start a helper unless they name one.
TEST(InstalledHelperTest, theOptionsDefaultIsTheHelperInstalledWithThisBinary)
{
    const auto path = InstalledHelper::defaultPath();
    // Compares the option's current value, so it holds only while nothing in this process has set
    // another path.
    EXPECT_EQ(sHelperApplicationPath.value, path);
#if JUCE_MAC
    EXPECT_EQ(path, "/Applications/Tessel Meter Helper.app");
#else
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    EXPECT_EQ(path, self.getSiblingFile("tessel-meter-helper").getFullPathName().toStdString());
#endif
}
