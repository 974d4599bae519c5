// The peak and clip pop-over in a window: a real click clears every clip and peak of the
// configuration's level sources and hides it.

#include <gtest/gtest.h>

#include "bridge/core/BridgeSettings.h"
#include "bridge/views/MeterInfoPopover.h"
#include "bridge/views/PopOverNames.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "metering/MeterTypes.h"

using namespace view_test;

// Drives the whole path once: levels fed to plug-ins on two devices become names, the names make
// the pop-over appear, and a click sent through the X display reaches it as a real mouse press.
// Showing and hiding happen later, from the message loop, so both are waited for by pumping.
TEST(MeterInfoPopoverGuiTest, aClickClearsEveryClipAndPeakOfTheConfiguration)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    ViewRig rig;
    auto* a = rig.plugin(1, 1, "A");
    auto* b = rig.plugin(2, 2, "B", kFormat_5_1);
    ViewRig::feed(*a, {1.0f, -3.0f});
    ViewRig::feed(*b, {-1.0f, 3.0f, -2.0f, -4.0f, -5.0f, -6.0f});

    TestWindow window(600, 400);
    MeterInfoPopover popover(rig.config);
    window.addChildComponent(popover);
    popover.setTopLeftPosition(100, 100);
    window.show();
    const auto names = findPopOverNames(rig.config, -6.0f, MeterTypes::kSamplePeak);
    popover.setClipped(names.clipped);
    popover.setPeak(names.peak);
    // The click below aims at the pop-over's screen position, so it has to be showing first.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return popover.isVisible(); }));
    pumpFor(50ms);
    writePng(window.createComponentSnapshot(window.getLocalBounds()), "popover-clip.png");

    ASSERT_TRUE(xdriver.click(popover.getScreenBounds().getCentre()));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !popover.isVisible(); }));
    // The pop-over shows a single name, yet the click must reset both sources, so all channels of
    // the stereo and the 5.1 plug-in are checked.
    for (auto* p : {a, b})
        for (int ch = 0; ch < static_cast<int>(p->getLevelSource()->getNumChannels()); ++ch)
        {
            EXPECT_FALSE(p->getLevelSource()->getClip(ch, MeterTypes::kSamplePeak));
            EXPECT_LE(p->getLevelSource()->getPeak(ch, MeterTypes::kSamplePeak), -99.0f);
        }
    const auto after = findPopOverNames(rig.config, -6.0f, MeterTypes::kSamplePeak);
    EXPECT_EQ(after.clipped, "");
}
