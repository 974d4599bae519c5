// The plug-in strip in a real window: the geometry answers that the views align strips by, on
// screen too, and a 5.1 strip with received levels.

#include <climits>

#include <gtest/gtest.h>

#include "bridge/core/LinkedPlugin.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "foundation/Ids.h"
#include "foundation/StartupOptions.h"

using namespace view_test;

namespace
{
std::unique_ptr<MeterWithLabel> strip(ViewRig& rig, int device, int plugin,
                                      const juce::String& name = "Strip")
{
    return std::make_unique<MeterWithLabel>(nullptr, rig.config, name, ModelRig::deviceId(device),
                                            ModelRig::pluginId(plugin), rig.scaler);
}
} // namespace

TEST(MeterWithLabelGuiTest, barGeometryMatchesWhereTheMeterPutsItsBars)
{
    ViewRig rig;
    rig.plugin(1, 1, "Surround", kFormat_5_1);
    rig.plugin(1, 2, "Vox", kFormat_Mono);
    TestWindow window(600, 500);
    auto surround = strip(rig, 1, 1);
    auto vox = strip(rig, 1, 2);
    window.addAndMakeVisible(*surround);
    window.addAndMakeVisible(*vox);
    window.show();

    struct Case
    {
        const char* what;
        bool values, valuesOnBottom, labels, labelsOnBottom, signal;
    };
    const Case cases[] = {
        {"defaults", true, false, true, true, true},
        {"everything on top", true, false, true, false, false},
        {"everything below", true, true, true, true, true},
        {"bare bars", false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        rig.settingsFile.set(ViewSettingKeys::sShowMeterValueDisplay, c.values);
        rig.settingsFile.set(ViewSettingKeys::sMeterValueDisplaysOnBottom, c.valuesOnBottom);
        rig.settingsFile.set(ViewSettingKeys::sShowChannelLabels, c.labels);
        rig.settingsFile.set(ViewSettingKeys::sChannelLabelOnBottom, c.labelsOnBottom);
        rig.settingsFile.set(ViewSettingKeys::sShowSignalPresentIndicator, c.signal);
        for (auto* s : {surround.get(), vox.get()})
        {
            const float meterWidth = s->channelWidthToMeterWidth(40.0f);
            s->setBounds(10, 10, juce::roundToInt(meterWidth), 400);
            auto& meter = *s->getMeter();
            ASSERT_FALSE(meter.meterBars.empty());
            const auto bars = s->getMeterBarBounds();
            const auto first = meter.meterBars.front()->getBounds();
            // Bars are placed at truncated coordinates.
            EXPECT_NEAR(bars.getY(), first.getY(), 1.0f);
            EXPECT_NEAR(bars.getHeight(), first.getHeight(), 1.0f);
            // On screen: from the leftmost bar's left edge to the rightmost bar's right edge.
            int left = INT_MAX, right = INT_MIN;
            for (auto& bar : meter.meterBars)
            {
                left = std::min(left, bar->getScreenX());
                right = std::max(right, bar->getScreenBounds().getRight());
            }
            const auto screen = s->getMeterBarScreenBounds();
            EXPECT_EQ(screen.getX(), left);
            EXPECT_EQ(screen.getRight(), right);
            EXPECT_EQ(screen.getY(), meter.meterBars.front()->getScreenY());
        }
    }

    // Widths: n bars plus the gaps between the channel groups of 5.1 (L C R | Ls Rs | LFE).
    const float gaps = surround->getMeter()->getChannelExtraOffset(5);
    EXPECT_GT(gaps, 0.0f);
    EXPECT_FLOAT_EQ(surround->channelWidthToMeterWidth(30.0f), 6 * 30.0f + gaps);
    EXPECT_FLOAT_EQ(surround->meterWidthToChannelWidth(6 * 30.0f + gaps), 30.0f);
    EXPECT_FLOAT_EQ(vox->channelWidthToMeterWidth(30.0f), 30.0f);
    EXPECT_EQ(surround->getNumChannels(), 6);

    // Collapsed: one bar, the labels and value displays left as they are by a restyle.
    auto* plugin = rig.config.getPlugin(ModelRig::pluginId(1));
    rig.settingsFile.set(ViewSettingKeys::sShowChannelLabels, true);
    plugin->getTree().setProperty(Ids::pluginCollapsed, true, nullptr);
    EXPECT_EQ(surround->getNumChannels(), 1);
    EXPECT_FLOAT_EQ(surround->channelWidthToMeterWidth(30.0f),
                    30.0f + surround->getMeter()->getChannelExtraOffset(0));
    rig.settingsFile.set(ViewSettingKeys::sShowChannelLabels, false);
    EXPECT_TRUE(surround->getMeter()->getOptions().showChannelLabels);

    // A source with no channels divides by one.
    plugin->getTree().setProperty(Ids::pluginCollapsed, false, nullptr);
    plugin->setAudioChannelSetFormat(kFormat_Unknown);
    plugin->getLevelSource()->setNumChannels(0);
    EXPECT_FLOAT_EQ(surround->meterWidthToChannelWidth(50.0f), 50.0f);
}

TEST(MeterWithLabelGuiTest, snapshotOfAFiveOneStripWithReceivedLevels)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    ViewRig rig;
    auto* plugin = rig.plugin(1, 1, "Surround Bus", kFormat_5_1);
    TestWindow window(300, 460);
    auto s = strip(rig, 1, 1, "Surround Bus");
    window.addAndMakeVisible(*s);
    s->setBounds(20, 20, juce::roundToInt(s->channelWidthToMeterWidth(36.0f)), 420);
    window.show();

    // Received messages in the source's order L R C LFE Ls Rs; the LFE went over full scale.
    ViewRig::feed(*plugin, {-3.0f, -10.0f, -6.0f, 1.0f, -20.0f, -30.0f});
    ViewRig::feed(*plugin, {-3.0f, -10.0f, -6.0f, -40.0f, -20.0f, -30.0f});
    auto& meter = *s->getMeter();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return meter.clipIndicators.size() == 6 && meter.clipIndicators[3]->clipped; }));
    pumpFor(150ms);
    const auto snapshot = window.createComponentSnapshot(window.getLocalBounds());
    writePng(snapshot, "strip-5.1.png");

    // Pro Tools order: bars left to right L C R Ls Rs LFE.
    const auto x = [&](int ch) { return meter.meterBars[static_cast<size_t>(ch)]->getX(); };
    for (const auto& [leftCh, rightCh] : {std::pair{0, 2}, {2, 1}, {1, 4}, {4, 5}, {5, 3}})
        EXPECT_LT(x(leftCh), x(rightCh)) << leftCh << " " << rightCh;
    const auto lamp = meter.clipIndicators[3]->getBounds() + meter.getPosition() + s->getPosition();
    EXPECT_EQ(snapshot.getPixelAt(lamp.getCentreX(), lamp.getCentreY()), QVRColours::sClipColor);
    const auto quiet = meter.clipIndicators[0]->getBounds() + meter.getPosition() + s->getPosition();
    EXPECT_NE(snapshot.getPixelAt(quiet.getCentreX(), quiet.getCentreY()), QVRColours::sClipColor);
    // The L bar (-3 dB) is lit further up than the Rs bar (-30 dB).
    const auto litAt = [&](int ch, float db)
    {
        const auto& bar = *meter.meterBars[static_cast<size_t>(ch)];
        const auto area = bar.getBounds() + meter.getPosition() + s->getPosition();
        const int y =
            area.getY() + juce::roundToInt(rig.scaler.dBToPct(db) * static_cast<float>(area.getHeight()));
        return snapshot.getPixelAt(area.getCentreX(), y).getBrightness();
    };
    EXPECT_GT(litAt(0, -12.0f), litAt(5, -12.0f) + 0.2f);
}
