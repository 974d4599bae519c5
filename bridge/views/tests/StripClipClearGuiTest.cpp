// A click on a strip's clip indicator, made with a real mouse click under Xvfb: the meter
// clears every channel, and its system, a scripted plug-in system on loopback reached through
// a real client manager, receives ClearMeterClipIndicator for that one plug-in. The other
// connected system hears nothing; an Alt click clears only the meter.

#include <gtest/gtest.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "testing/FakePluginSystem.h"

using namespace view_test;
using testing_support::FakePluginSystem;

namespace
{
FakePluginSystem::Options named(const std::string& name)
{
    FakePluginSystem::Options options;
    options.name = name;
    return options;
}

void advertise(mgr_test::FakeBrowser::Table& table, const FakePluginSystem& system, const std::string& name)
{
    std::lock_guard<std::mutex> lock(table.mutex);
    auto& data = table.devices[system.id()];
    data.name = name;
    data.deviceType = 1;
    data.available = true;
    data.endpoints = {{"127.0.0.1", system.port()}};
}

bool allClear(const LevelMeterSource& source)
{
    for (int ch = 0; ch < static_cast<int>(source.getNumChannels()); ++ch)
        if (source.getClip(ch, MeterTypes::kSamplePeak) ||
            source.getPeak(ch, MeterTypes::kSamplePeak) > -99.0f)
            return false;
    return true;
}
} // namespace

TEST(StripClipClearGuiTest, aClipClickClearsTheMeterAndTellsOnlyItsSystem)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    BridgeClientMgr::sendsLocalNetworkDatagram = false; // loopback only
    FakePluginSystem stage(named("Stage"));
    FakePluginSystem booth(named("Booth"));
    FakePluginSystem::Instance kick;
    kick.name = "Kick";
    FakePluginSystem::Instance vox;
    vox.name = "Vox";
    stage.setInstances({kick});
    booth.setInstances({vox});

    ViewRig rig;
    rig.settingsFile.set(BridgeClientSettingKeys::sIPAddress, "127.0.0.1");
    auto table = std::make_shared<mgr_test::FakeBrowser::Table>();
    advertise(*table, stage, "Stage");
    advertise(*table, booth, "Booth");
    rig.config.addDevice(stage.id(), "");
    rig.config.addDevice(booth.id(), "");
    BridgeClientMgr mgr(rig.settingsFile.settings,
                        [table] { return std::make_unique<mgr_test::FakeBrowser>(table); });
    mgr.start();
    mgr.setConfiguration(&rig.config);
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return rig.config.getPlugin(kick.id) != nullptr && rig.config.getPlugin(vox.id) != nullptr; },
        std::chrono::seconds(10)));
    ASSERT_TRUE(stage.waitForBridges(1));
    ASSERT_TRUE(booth.waitForBridges(1));

    TestWindow window(200, 420);
    MeterWithLabel strip(&mgr, rig.config, "Kick", stage.id(), kick.id, rig.scaler);
    window.addAndMakeVisible(strip);
    strip.setBounds(0, 0, 200, 420);
    window.show();

    auto* plugin = rig.config.getPlugin(kick.id);
    auto& source = *plugin->getLevelSource();
    auto& meter = *strip.getMeter();
    const auto clipBoth = [&]
    {
        ViewRig::feed(*plugin, {2.0f, 1.0f});
        ASSERT_TRUE(testing_support::pumpUntil(
            [&]
            {
                return meter.clipIndicators.size() == 2 && meter.clipIndicators[0]->clipped &&
                       meter.clipIndicators[1]->clipped;
            }));
        pumpFor(100ms); // the window shows the lamps before the click lands on one
    };
    const auto lampOnScreen = [&](int ch)
    { return meter.clipIndicators[static_cast<size_t>(ch)]->getScreenBounds().getCentre(); };

    clipBoth();
    ASSERT_TRUE(xdriver.click(lampOnScreen(1)));
    // The click reaches the strip through the message loop.
    ASSERT_TRUE(
        testing_support::pumpUntil([&] { return !stage.received<ClearMeterClipIndicator>().empty(); }));
    const auto sent = stage.received<ClearMeterClipIndicator>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->pluginID_, kick.id);
    EXPECT_EQ(sent[0]->headerDeviceID_, stage.id());
    // Every channel of the meter, not only the clicked one.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return allClear(source); }));

    // Alt (Option) click: the meter clears, nothing goes out.
    clipBoth();
    ASSERT_TRUE(xdriver.point(lampOnScreen(0)) && xdriver.keyDown({}, "alt") && xdriver.click());
    ASSERT_TRUE(xdriver.keyUp("alt"));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return allClear(source); }));

    // Anything still on its way has arrived once a later command has.
    const auto boothInfos = booth.received<UpdateDeviceInfo>().size();
    const auto stageInfos = stage.received<UpdateDeviceInfo>().size();
    mgr.sendUpdateDeviceInfo(DeviceID());
    ASSERT_TRUE(booth.waitForReceived<UpdateDeviceInfo>(boothInfos + 1));
    ASSERT_TRUE(stage.waitForReceived<UpdateDeviceInfo>(stageInfos + 1));
    EXPECT_EQ(stage.received<ClearMeterClipIndicator>().size(), 1u);
    EXPECT_TRUE(booth.received<ClearMeterClipIndicator>().empty());

    mgr.setConfiguration(nullptr);
    mgr.stop();
}
