#include <gtest/gtest.h>

#include "display/tests/WidgetTestSupport.h"
#include "metering/QVRLevelMeterChannelMapper.h"

// Layout of the meter's parts, computed on components that are never shown.

using widget_test::changeOptions;
using widget_test::MeterRig;

TEST(LevelMeterLayoutTest, eightChannelsShareTheWidthWithGroupGapsAndBarInsets)
{
    MeterRig rig(8, kFormat_7_1);
    rig.meter->setSize(1000, 400);

    // Column width (1000 - 15) / 8 = 123.125, inset by 5 % of it (6.15625) on inner edges.
    struct Case
    {
        int channel;
        int x;
        int width;
    };
    const Case cases[] = {
        {0, 0, 116},   // first: loses the gap on its right only
        {1, 129, 110}, // 123.125 + 6.15625
        {3, 380, 110}, // 3 * 123.125 + 5 + 6.15625: after the first group gap
        {5, 631, 110}, // 5 * 123.125 + 10 + 6.15625
        {7, 883, 116}, // 7 * 123.125 + 15 + 6.15625: last, loses the gap on its left only
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        const auto bar = rig.meter->meterBars[static_cast<size_t>(c.channel)]->getBounds();
        EXPECT_EQ(bar.getX(), c.x);
        EXPECT_EQ(bar.getWidth(), c.width);
        EXPECT_EQ(rig.meter->clipIndicators[static_cast<size_t>(c.channel)]->getX(), c.x);
        EXPECT_EQ(rig.meter->valueDisplays[static_cast<size_t>(c.channel)]->getX(), c.x);
    }
}

TEST(LevelMeterLayoutTest, groupOffsetsOfSixEightAndTenChannels)
{
    struct Case
    {
        int channels;
        std::vector<float> offsets;
    };
    const Case cases[] = {
        {6, {0, 0, 0, 5, 5, 10}},
        {8, {0, 0, 0, 5, 5, 10, 10, 15}},
        {10, {0, 0, 0, 5, 5, 10, 10, 15, 20, 20}},
        {2, {0, 0}},
        {16, std::vector<float>(16, 0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channels);
        MeterRig rig(c.channels);
        for (int p = 0; p < c.channels; ++p)
            EXPECT_EQ(rig.meter->getChannelExtraOffset(p), c.offsets[static_cast<size_t>(p)]) << p;
        EXPECT_EQ(rig.meter->getChannelExtraOffset(-1), 0.0f);
    }
    // Collapsed, the meter is one column: no groups.
    MeterRig collapsed(8);
    collapsed.node.setProperty(Ids::pluginCollapsed, true, nullptr);
    EXPECT_EQ(collapsed.meter->getChannelExtraOffset(7), 0.0f);
}

TEST(LevelMeterLayoutTest, clipRowAndLampHeightsFollowTheMeterHeight)
{
    struct Case
    {
        int height;
        int clipRow;
    };
    for (const auto c : {Case{200, 10}, Case{1000, 30}})
    {
        SCOPED_TRACE(c.height);
        MeterRig rig(2);
        changeOptions(*rig.meter, [](auto& o) { o.showSignalPresentIndicator = true; });
        rig.meter->setSize(300, c.height);
        const auto clip = rig.meter->clipIndicators[0]->getBounds();
        const auto bar = rig.meter->meterBars[0]->getBounds();
        const auto lamp = rig.meter->signalPresentIndicators[0]->getBounds();
        const auto value = rig.meter->valueDisplays[0]->getBounds();
        const auto label = rig.meter->labels[0]->getBounds();
        EXPECT_EQ(clip.getY(), 0);
        EXPECT_EQ(clip.getHeight(), c.clipRow - 5); // 5 px stay free under the lamp
        EXPECT_EQ(bar.getY(), c.clipRow);
        // Below the bar: signal row, read-out row (30), label row (30).
        EXPECT_EQ(bar.getHeight(), c.height - c.clipRow - c.clipRow - 60);
        EXPECT_EQ(lamp.getY(), bar.getBottom() + 5);
        EXPECT_EQ(lamp.getHeight(), c.clipRow - 5);
        EXPECT_EQ(value.getY(), bar.getBottom() + c.clipRow);
        EXPECT_EQ(label.getY(), bar.getBottom() + c.clipRow + 30);
        EXPECT_EQ(label.getHeight(), 30);
    }
}

TEST(LevelMeterLayoutTest, labelsAndReadOutsAboveTheBars)
{
    MeterRig rig(2);
    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.channelLabelsOnBottom = false;
                      o.valueDisplaysOnBottom = false;
                  });
    rig.meter->setSize(200, 200);
    EXPECT_EQ(rig.meter->labels[0]->getY(), 0);
    EXPECT_EQ(rig.meter->valueDisplays[0]->getY(), 30);
    EXPECT_EQ(rig.meter->clipIndicators[0]->getY(), 60);
    EXPECT_EQ(rig.meter->meterBars[0]->getY(), 70);
    EXPECT_EQ(rig.meter->meterBars[0]->getHeight(), 130);
    // The signal lamps are not shown: they take no place.
    EXPECT_TRUE(rig.meter->signalPresentIndicators[0]->getBounds().isEmpty());

    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.showChannelLabels = false;
                      o.showValueDisplay = false;
                  });
    EXPECT_TRUE(rig.meter->labels[0]->getBounds().isEmpty());
    EXPECT_TRUE(rig.meter->valueDisplays[0]->getBounds().isEmpty());
    EXPECT_EQ(rig.meter->meterBars[0]->getY(), 10);
    EXPECT_EQ(rig.meter->meterBars[0]->getHeight(), 190);
}

TEST(LevelMeterLayoutTest, positionsPlaceBarsInProToolsOrderAndLabelsNameThem)
{
    MeterRig rig(6, kFormat_5_1);
    rig.meter->channelPositionProvider = [](int i)
    { return QVRLevelMeterChannelMapper(kFormat_5_1, i, true); };
    rig.meter->setSize(600, 300);

    // Without a name provider the labels carry the format's channel names; sorted by
    // x they read in Pro Tools order.
    std::vector<std::pair<int, juce::String>> shown;
    for (const auto& label : rig.meter->labels)
        shown.emplace_back(label->getX(), label->text);
    std::sort(shown.begin(), shown.end());
    std::vector<juce::String> texts;
    for (const auto& entry : shown)
        texts.push_back(entry.second);
    EXPECT_EQ(texts, (std::vector<juce::String>{"L", "C", "R", "Ls", "Rs", "LFE"}));
}

TEST(LevelMeterLayoutTest, zeroChannelsMakeNoParts)
{
    MeterRig rig(0);
    rig.meter->setSize(300, 300);
    EXPECT_TRUE(rig.meter->meterBars.empty());
    EXPECT_TRUE(rig.meter->labels.empty());
    EXPECT_TRUE(rig.meter->valueDisplays.empty());
}

TEST(LevelMeterLayoutTest, collapsedMeterIsOneFullWidthColumnNamedCR)
{
    MeterRig rig(4);
    rig.meter->setSize(400, 300);
    rig.node.setProperty(Ids::pluginCollapsed, true, nullptr);

    EXPECT_EQ(rig.meter->meterBars[0]->getBounds(), juce::Rectangle<int>(0, 10, 400, 230));
    EXPECT_EQ(rig.meter->labels[0]->text, "CR");
    EXPECT_EQ(rig.meter->labels[0]->getWidth(), 400);
    for (size_t ch = 1; ch < 4; ++ch)
    {
        EXPECT_FALSE(rig.meter->meterBars[ch]->isVisible());
        EXPECT_FALSE(rig.meter->clipIndicators[ch]->isVisible());
        EXPECT_FALSE(rig.meter->signalPresentIndicators[ch]->isVisible());
        EXPECT_FALSE(rig.meter->valueDisplays[ch]->isVisible());
        EXPECT_FALSE(rig.meter->labels[ch]->isVisible());
    }

    rig.node.setProperty(Ids::pluginCollapsed, false, nullptr);
    for (size_t ch = 0; ch < 4; ++ch)
    {
        EXPECT_TRUE(rig.meter->meterBars[ch]->isVisible());
        EXPECT_TRUE(rig.meter->labels[ch]->isVisible());
    }
    EXPECT_EQ(rig.meter->meterBars[3]->getRight(), 400);
    EXPECT_EQ(rig.meter->labels[0]->text, "0"); // an unknown format names channels by number
}

TEST(LevelMeterLayoutTest, linkedPluginsShareOneLabelPerPlugin)
{
    MeterRig rig(4, kFormat_Unknown, std::make_unique<widget_test::LinkedSource>(2));
    ASSERT_EQ(rig.meter->numLinkedPlugins, 2);
    ASSERT_EQ(rig.meter->labels.size(), 2u);
    rig.meter->channelNameProvider = [](int bar) { return "bar " + juce::String(bar); };
    rig.meter->setSize(400, 300);
    // The label spans both bars of its plug-in and is named after the group's last bar.
    EXPECT_EQ(rig.meter->labels[0]->getX(), rig.meter->meterBars[0]->getX());
    EXPECT_EQ(rig.meter->labels[0]->getRight(), rig.meter->meterBars[1]->getRight());
    EXPECT_EQ(rig.meter->labels[1]->getRight(), rig.meter->meterBars[3]->getRight());
    EXPECT_EQ(rig.meter->labels[1]->text, "bar 3");
}

TEST(LevelMeterLayoutTest, channelListFollowsTheSourceCount)
{
    MeterRig rig(2);
    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.valueDisplaysOnBottom = false;
                      o.channelLabelsOnBottom = false;
                  });
    rig.source->setNumChannels(5);
    rig.meter->setSize(500, 300); // a layout brings the lists up to date first
    ASSERT_EQ(rig.meter->meterBars.size(), 5u);
    ASSERT_EQ(rig.meter->labels.size(), 5u);
    EXPECT_FALSE(rig.meter->valueDisplays[0]->onBottom); // made by the constructor, set by the options
    EXPECT_FALSE(rig.meter->valueDisplays[4]->onBottom);
    EXPECT_FALSE(rig.meter->labels[4]->onBottom);
    EXPECT_EQ(rig.meter->valueDisplays.size(), 5u);
    EXPECT_EQ(rig.meter->signalPresentIndicators.size(), 5u);

    rig.source->setNumChannels(1);
    rig.meter->updateChannelLayout();
    EXPECT_EQ(rig.meter->meterBars.size(), 1u);
    EXPECT_EQ(rig.meter->clipIndicators.size(), 1u);
    EXPECT_EQ(rig.meter->labels.size(), 1u);
    EXPECT_EQ(rig.meter->valueDisplays.size(), 1u);
    // A single bar is "only": it keeps the full width.
    EXPECT_EQ(rig.meter->meterBars[0]->getWidth(), 500);
}

TEST(LevelMeterLayoutTest, aHiddenLabelKeepsItsPlaceSoLaterLabelsStayUnderTheirBars)
{
    MeterRig rig(4);
    rig.meter->labels[1]->setVisible(false);
    rig.meter->setSize(400, 300);
    EXPECT_TRUE(rig.meter->labels[1]->getBounds().isEmpty());
    for (size_t i : {0u, 2u, 3u})
    {
        EXPECT_EQ(rig.meter->labels[i]->getX(), rig.meter->meterBars[i]->getX()) << i;
        EXPECT_EQ(rig.meter->labels[i]->text, juce::String(static_cast<int>(i))) << i;
    }
}

// One meter taken through option sets in turn, as a settings change does: the bar area that the
// scales beside it line up with is where the bars are, and every label and read-out (made by the
// constructor or not) sits on the side the options say.
TEST(LevelMeterOptionsTest, barAreaAndTextRowsFollowTheOptions)
{
    struct Case
    {
        const char* what;
        int width, height;
        bool labels, labelsBelow, values, valuesBelow, signal;
        juce::Rectangle<float> area; // inset 5 % of the width on each side
    };
    const Case cases[] = {
        {"read-outs and labels below", 200, 300, true, true, true, true, false, {10, 10, 180, 230}},
        {"everything above", 200, 300, true, false, true, false, false, {10, 70, 180, 230}},
        {"labels above, read-outs and lamps below",
         200,
         300,
         true,
         false,
         true,
         true,
         true,
         {10, 40, 180, 220}},
        {"bare bars", 200, 300, false, true, false, false, false, {10, 10, 180, 290}},
        {"tall: the clip row is 3 %", 200, 1000, true, true, true, true, true, {10, 30, 180, 880}},
        {"too short for its rows", 200, 50, true, false, true, false, true, {10, 70, 180, 0}},
        {"narrow: at least 1 px inset", 10, 300, true, true, true, true, false, {1, 10, 8, 230}},
    };
    MeterRig rig(2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        changeOptions(*rig.meter,
                      [&c](auto& o)
                      {
                          o.showChannelLabels = c.labels;
                          o.channelLabelsOnBottom = c.labelsBelow;
                          o.showValueDisplay = c.values;
                          o.valueDisplaysOnBottom = c.valuesBelow;
                          o.showSignalPresentIndicator = c.signal;
                      });
        rig.meter->setSize(c.width, c.height);
        const auto area = rig.meter->getBarArea();
        EXPECT_EQ(area, c.area);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE(ch);
            const auto bar = rig.meter->meterBars[ch]->getBounds();
            EXPECT_EQ(bar.getY(), static_cast<int>(area.getY()));
            EXPECT_EQ(bar.getHeight(), static_cast<int>(area.getHeight()));
            const auto clipTop = rig.meter->clipIndicators[ch]->getY();
            const auto placed = [&](const LevelMeter::TextPart& text, bool shown, bool below)
            {
                EXPECT_EQ(text.onBottom, below);
                if (!shown)
                    EXPECT_TRUE(text.getBounds().isEmpty());
                else if (below)
                    EXPECT_GE(text.getY(), bar.getBottom());
                else
                    EXPECT_LE(text.getBottom(), clipTop);
            };
            placed(*rig.meter->labels[ch], c.labels, c.labelsBelow);
            placed(*rig.meter->valueDisplays[ch], c.values, c.valuesBelow);
        }
    }
}

// Collapsed, the meter's one bar keeps its place: the label and read-out rows stay as they were
// until the meter opens again and is given options.
TEST(LevelMeterOptionsTest, aCollapsedMeterKeepsItsTextRows)
{
    MeterRig rig(4);
    rig.meter->setSize(400, 300);
    rig.node.setProperty(Ids::pluginCollapsed, true, nullptr);
    const auto bar = rig.meter->meterBars[0]->getBounds();
    const auto hideTexts = [](auto& o)
    {
        o.showChannelLabels = false;
        o.showValueDisplay = false;
    };
    changeOptions(*rig.meter, hideTexts);
    EXPECT_TRUE(rig.meter->getOptions().showChannelLabels);
    EXPECT_TRUE(rig.meter->getOptions().showValueDisplay);
    EXPECT_EQ(rig.meter->meterBars[0]->getBounds(), bar);
    EXPECT_EQ(rig.meter->labels[0]->text, "CR");
    EXPECT_FALSE(rig.meter->labels[0]->getBounds().isEmpty());

    rig.node.setProperty(Ids::pluginCollapsed, false, nullptr);
    changeOptions(*rig.meter, hideTexts);
    EXPECT_TRUE(rig.meter->labels[0]->getBounds().isEmpty());
    EXPECT_TRUE(rig.meter->valueDisplays[3]->getBounds().isEmpty());
    EXPECT_EQ(rig.meter->meterBars[0]->getHeight(), 290);
}

// Options given to a ticking meter bring it to their full rate, even from the slow poll of a still
// one; a meter ticked by hand stays so unless it is given a new rate, and a rate of 0 stops the
// tick until a rate is given again.
TEST(LevelMeterOptionsTest, theTickFollowsTheRateOption)
{
    MeterRig rig(2); // ticked by hand
    rig.meter->setSize(200, 300);
    changeOptions(*rig.meter, [](auto& o) { o.useSegmentedMeters = true; });
    EXPECT_EQ(rig.meter->getTimerInterval(), 0);

    struct Step
    {
        const char* what;
        int hz;
        int intervalMs;
    };
    const Step steps[] = {{"a new rate", 60, 16}, {"none", 0, 0}, {"a rate again", 15, 66}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        changeOptions(*rig.meter, [&step](auto& o) { o.refreshRateHz = step.hz; });
        EXPECT_EQ(rig.meter->getTimerInterval(), step.intervalMs);
    }

    changeOptions(*rig.meter, [](auto& o) { o.refreshRateHz = 30; });
    for (int tick = 0; tick <= 31; ++tick)
        rig.meter->timerCallback();
    ASSERT_EQ(rig.meter->getTimerInterval(), 1000 / LevelMeter::kStillPollHz);
    changeOptions(*rig.meter, [](auto& o) { o.segmentSizeDb = 3.0f; });
    EXPECT_EQ(rig.meter->getTimerInterval(), 1000 / 30);
    rig.meter->stopTimer();
}
