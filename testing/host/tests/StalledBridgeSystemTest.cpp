// A bridge whose network stalls (it stops reading for 20 s: a frozen machine, a cable pulled
// and put back) while a track of the plug-in system is renamed. The bridge is written from the
// wire protocol alone (a raw TCP peer that reads only when the test says so); the system is the
// track host with the built VST3. Meter data sent meanwhile may be lost, the instance list
// never: once the bridge reads again it ends with the new name. Run inside the private test
// network (scripts/netns-run.sh); the track host needs no display.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"
#include "testing/host/DemoSession.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;
using testing_support::ReadResult;
using testing_support::ReceivedMessage;

// The instance names of an UpdatePlugins as the peer received it.
std::vector<std::string> instanceNames(const ReceivedMessage& message)
{
    const auto whole = testing_support::framedMessage(message.id, static_cast<uint16_t>(message.body.size()),
                                                      message.body, UpdatePlugins::kVersion);
    auto list = std::make_unique<UpdatePlugins>();
    list->read(whole.data(), static_cast<unsigned>(whole.size()));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list->numPlugins_ && i < UpdatePlugins::kMaxPlugins; ++i)
        names.push_back(list->plugins_[i].name_.str());
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += "[" + name + "] ";
    return text;
}

TEST(StalledBridgeSystemTest, ABridgeStalledAcrossARenameEndsWithTheNewName)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";

    testing_support::TempDirectory home;
    ChildProgram::Options options;
    options.arguments = {"--tracks", "3"};
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.outputFile = home.file("host.txt").getFullPathName().toStdString();
    options.pipeInput = true;
    ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return host.output().find("loaded 3 tracks") != std::string::npos; }, 60s))
        << host.output();

    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    std::string seen;
    const auto system = testing_support::deviceIDInHome(home.get());
    ASSERT_FALSE(system.isNull());
    const auto port = testing_support::advertisedPort(browser, system, 30s, seen);
    ASSERT_NE(port, 0) << "system not found; the browse saw: " << seen;

    // A small receive buffer: a peer that does not read fills its side at once.
    testing_support::RawTcpPeer bridge(4096);
    ASSERT_TRUE(bridge.connect(port));
    const auto bridgeID = DeviceID::createRandom();
    UpdateDeviceInfo info;
    info.deviceID_ = bridgeID;
    info.name_ = "Stalled Bridge";
    UpdateMeasureMeterTypes types;
    types.deviceID_ = bridgeID;
    types.meterTypes_ = 1;
    SendMeterData meterData;
    meterData.deviceID_ = bridgeID;
    meterData.sendMeterData_ = 1;
    ASSERT_TRUE(bridge.send(info) && bridge.send(types) && bridge.send(meterData));

    const std::string first = demo_session::tracks()[0].name;
    std::vector<std::string> names;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (names.empty() && std::chrono::steady_clock::now() < until)
    {
        ReceivedMessage message;
        if (bridge.readMessage(message, 1s) != ReadResult::Complete)
            continue;
        if (message.id == UpdatePlugins::kCommandType)
            names = instanceNames(message);
    }
    ASSERT_EQ(names.size(), 3u) << joined(names);
    ASSERT_EQ(names[0], first);

    // The stall: nothing read for 20 s; the track is renamed 5 s into it, once the plug-in's
    // side of the connection has long filled with meter data.
    const auto stalled = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(host.sendLine("rename 1 Kick Stalled"));
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return host.output().find("\nok\n") != std::string::npos; }, 5s))
        << host.output();
    std::this_thread::sleep_for(20s - (std::chrono::steady_clock::now() - stalled));

    // Reading again: what waited is taken; the last instance list must carry the new name.
    std::vector<std::string> last;
    size_t lists = 0, meterMessages = 0;
    const auto reading = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - reading < 5s)
    {
        ReceivedMessage message;
        if (bridge.readMessage(message, 500ms) != ReadResult::Complete)
            continue;
        if (message.id == UpdatePlugins::kCommandType)
        {
            last = instanceNames(message);
            ++lists;
        }
        else if (message.id == UpdateMeterData::kCommandType)
            ++meterMessages;
        if (!last.empty() && last[0] == "Kick Stalled" && meterMessages > 20)
            break;
    }
    std::cout << lists << " instance lists and " << meterMessages
              << " meter messages after the stall; the last list: " << joined(last) << std::endl;
    ASSERT_EQ(last.size(), 3u) << "no instance list after the stall\n" << host.output();
    EXPECT_EQ(last[0], "Kick Stalled");
    EXPECT_EQ(last[1], demo_session::tracks()[1].name);
    EXPECT_FALSE(bridge.closedByServer());
    host.terminate();
}
} // namespace
