// A test program started without a display opens none. JUCE falls back to ":0.0" when
// DISPLAY is unset, so a program that reaches for a screen (the track host does, hosting the
// VST3) would join whatever X server owns :0 on the machine; a ForeignXServer stands in for
// one.
#include <gtest/gtest.h>

#include "testing/ChildProgram.h"
#include "testing/ForeignXServer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

TEST(NoDisplaySystemTest, ATrackHostStartedWithoutADisplayOpensNone)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    testing_support::ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    testing_support::TempDirectory home;
    testing_support::ChildProgram::Options options;
    options.arguments = {"--tracks", "1"};
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment["DISPLAY"] = std::nullopt;
    options.outputFile = home.file("host.txt").getFullPathName().toStdString();
    testing_support::ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
    // A program that joined the foreign server waits for its answer and never gets going.
    const bool loaded = testing_support::waitUntil(
        [&] { return host.output().find("loaded 1 tracks") != std::string::npos; }, 60s);
    // Its meter-data server, instance and timers have all started by now.
    testing_support::waitUntil([] { return false; }, 1s);
    EXPECT_EQ(foreign.connections(), 0) << "the track host opened the display of another program";
    EXPECT_TRUE(loaded) << host.output();
    host.terminate();
}
} // namespace
