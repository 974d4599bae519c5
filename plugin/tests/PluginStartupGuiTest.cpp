// A host's first instance reads the start-up options and the trace configuration from the
// user's Documents folder. Whatever stands there in their place (a folder, a file the user
// cannot read, a FIFO that would block a reader, a trace output that cannot be opened), the
// host gets a working instance: every call it makes returns, nothing throws into it, and the
// instance meters. Each case runs in a fresh copy of this binary, since options and trace
// are read once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include "plugin/Edition.h"
#include "plugin/PluginProcessor.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
const char* const kCaseVariable = "TESSEL_STARTUP_CASE";

struct StartupCase
{
    const char* name;
    // Prepares Documents: the option file, the trace configuration and the trace output.
    void (*prepare)(const juce::File& documents);
};

juce::File optionsFile(const juce::File& documents)
{
    return documents.getChildFile("TesselMeterStartupOptions.xml");
}
juce::File traceConfig(const juce::File& documents)
{
    return documents.getChildFile(juce::String(edition::sTraceBaseName) + ".config");
}
juce::File traceOutput(const juce::File& documents)
{
    return documents.getChildFile(juce::String(edition::sTraceBaseName) + ".out");
}

const StartupCase kCases[] = {
    {"Folders",
     [](const juce::File& documents)
     {
         optionsFile(documents).createDirectory();
         traceConfig(documents).createDirectory();
         traceOutput(documents).createDirectory();
     }},
    {"FilesWithoutPermission",
     [](const juce::File& documents)
     {
         // Unreadable to a user; root reads them anyway and then meets the trace output,
         // a folder the logger cannot open (it throws).
         optionsFile(documents).replaceWithText(
             "<StartupOptions><Option type=\"StartupOptionInt32\" "
             "name=\"RefreshRateMSStandard\" value=\"20\"/></StartupOptions>");
         traceConfig(documents).replaceWithText("kCategory_Always@kPriority_Low\n");
         ::chmod(optionsFile(documents).getFullPathName().toRawUTF8(), 0);
         ::chmod(traceConfig(documents).getFullPathName().toRawUTF8(), 0);
         traceOutput(documents).createDirectory();
     }},
    {"Fifos",
     [](const juce::File& documents)
     {
         ::mkfifo(optionsFile(documents).getFullPathName().toRawUTF8(), 0600);
         ::mkfifo(traceConfig(documents).getFullPathName().toRawUTF8(), 0600);
     }},
};

class PluginStartupGuiTest : public ::testing::TestWithParam<StartupCase>
{
};

TEST_P(PluginStartupGuiTest, HostGetsAWorkingInstance)
{
    testing_support::TempDirectory home;
    const auto documents = home.file("Documents");
    ASSERT_TRUE(documents.createDirectory());
    GetParam().prepare(documents);

    testing_support::ChildProgram::Options options;
    options.arguments = {"--gtest_filter=PluginStartupChild.DISABLED_EveryHostCallReturns",
                         "--gtest_also_run_disabled_tests"};
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment[kCaseVariable] = GetParam().name;
    options.outputFile = home.file("child.txt").getFullPathName().toStdString();
    testing_support::ChildProgram child(
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString(),
        options);
    ASSERT_TRUE(child.started());
    const auto status = child.waitForExit(120s);
    ASSERT_TRUE(status.has_value()) << "the instance never finished starting:\n" << child.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.output();
}

INSTANTIATE_TEST_SUITE_P(UnreadableStartFiles, PluginStartupGuiTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Run by the test above in a fresh process: a host's life with one instance.
TEST(PluginStartupChild, DISABLED_EveryHostCallReturns)
{
    ASSERT_NE(std::getenv(kCaseVariable), nullptr) << "run by PluginStartupGuiTest only";
    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    plugin_test::prepare(*processor, 2, 48000.0, 512);

    // The instance meters: a -6 dBFS sine reaches its frame.
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peakDb = -100.0f;
    int frames = 0;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float value = 0.5f * static_cast<float>(std::sin(0.1 * (block * 512 + i)));
            buffer.setSample(0, i, value);
            buffer.setSample(1, i, value);
        }
        processor->processBlock(buffer, midi);
        while (auto* frame = processor->getQueue().takePending())
        {
            if (frame->numGroups > 0)
                peakDb = frame->groups[0].peakDb[0];
            ++frames;
            processor->getQueue().returnToUnused(frame);
        }
    }
    EXPECT_EQ(frames, 40);
    EXPECT_NEAR(peakDb, -6.02f, 0.5f);

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    EXPECT_GT(state.getSize(), 0u);
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    EXPECT_NE(editor, nullptr);
    testing_support::pumpFor(300ms);
    if (editor != nullptr)
        processor->editorBeingDeleted(editor.get());
    editor.reset();
    processor->releaseResources();
    processor.reset();
}
} // namespace
