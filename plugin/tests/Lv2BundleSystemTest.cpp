// The LV2 bundle as the build leaves it, read the way LV2 hosts and their checkers read it:
// - its Turtle files pass the LV2 schema check (lv2_validate, from Debian's lv2-dev);
// - the plug-in's library exports only lv2_descriptor and the UI's library only
//   lv2ui_descriptor (a host that loads one kind must not find the other);
// - the numbers of its parameters are floats, its preset has a name, and it names its
//   licence and its project.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

#ifdef TESSEL_LV2_BINARY
const juce::File kBundle = juce::File(TESSEL_LV2_BINARY).getParentDirectory();

struct Run
{
    int exitCode = -1;
    std::string output;
};

Run run(const std::string& program, const std::vector<std::string>& arguments, const juce::File& outputFile)
{
    ChildProgram::Options options;
    options.arguments = arguments;
    options.outputFile = outputFile.getFullPathName().toStdString();
    ChildProgram child(program, options);
    Run result;
    const auto status = child.waitForExit(120s);
    if (status && WIFEXITED(*status))
        result.exitCode = WEXITSTATUS(*status);
    result.output = child.output();
    return result;
}

// The functions a library defines for others to find (nm's "T" lines; the weak definitions
// of inline and template code are not entry points).
std::set<std::string> exportedFunctions(const juce::File& library, const juce::File& outputFile)
{
    const auto listed =
        run("nm", {"-D", "--defined-only", library.getFullPathName().toStdString()}, outputFile);
    std::set<std::string> names;
    juce::StringArray lines;
    lines.addLines(listed.output);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens(line, " ", "");
        if (fields.size() == 3 && fields[1] == "T")
            names.insert(fields[2].toStdString());
    }
    return names;
}

TEST(Lv2BundleSystemTest, TurtlePassesTheLv2SchemaCheck)
{
    testing_support::TempDirectory dir;
    std::vector<std::string> arguments;
    for (const auto& file : kBundle.findChildFiles(juce::File::findFiles, false, "*.ttl"))
        arguments.push_back(file.getFullPathName().toStdString());
    ASSERT_EQ(arguments.size(), 3u) << "manifest.ttl, dsp.ttl, ui.ttl";
    const auto checked = run("lv2_validate", arguments, dir.file("lv2_validate.txt"));
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_EQ(checked.output.find("error:"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("Found 0 errors"), std::string::npos) << checked.output;
}

TEST(Lv2BundleSystemTest, EachLibraryExportsOnlyItsOwnEntryPoint)
{
    testing_support::TempDirectory dir;
    const auto plugin = exportedFunctions(kBundle.getChildFile("libSprigMeter.so"), dir.file("plugin.txt"));
    const auto ui = exportedFunctions(kBundle.getChildFile("libSprigMeterUI.so"), dir.file("ui.txt"));
    EXPECT_EQ(plugin, std::set<std::string>{"lv2_descriptor"});
    EXPECT_EQ(ui, std::set<std::string>{"lv2ui_descriptor"});

    // The manifest names the UI in its own library.
    const auto manifest = kBundle.getChildFile("manifest.ttl").loadFileAsString();
    EXPECT_TRUE(manifest.contains(":UI>\n\ta ui:X11UI ;\n\tlv2:binary <libSprigMeterUI.so> ;")) << manifest;
}

TEST(Lv2BundleSystemTest, DescribesFloatParametersANamedPresetItsLicenceAndProject)
{
    const auto dsp = kBundle.getChildFile("dsp.ttl").loadFileAsString();
    const auto manifest = kBundle.getChildFile("manifest.ttl").loadFileAsString();
    juce::StringArray lines;
    lines.addLines(dsp);
    for (const auto& line : lines)
        for (const char* number : {"\tlv2:default ", "\tlv2:minimum ", "\tlv2:maximum "})
            if (line.startsWith(number))
            {
                const auto value =
                    line.fromFirstOccurrenceOf(number, false, false).upToFirstOccurrenceOf(" ", false, false);
                EXPECT_TRUE(value.containsAnyOf(".eE")) << "an integer literal: " << line;
            }
    EXPECT_TRUE(dsp.contains("plug:BallisticsTypeID")) << dsp;
    EXPECT_TRUE(dsp.contains("\tlv2:default 1.0 ;\n\tlv2:minimum 0.0 ;\n\tlv2:maximum 32767.0 .")) << dsp;
    EXPECT_FALSE(dsp.contains("\n\tlv2:portProperty")) << "a port property on a parameter";
    EXPECT_TRUE(dsp.contains("doap:license <http://")) << dsp;
    EXPECT_TRUE(dsp.contains("lv2:project <")) << dsp;
    EXPECT_TRUE(manifest.contains("rdfs:label \"Default\" ;")) << manifest;
}
#else
TEST(Lv2BundleSystemTest, SkippedWithoutThePlugin)
{
    GTEST_SKIP() << "configured with TESSEL_BUILD_DELIVERABLES=OFF: no LV2 bundle";
}
#endif
} // namespace
