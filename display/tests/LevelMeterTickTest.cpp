#include <limits>

#include <gtest/gtest.h>

#include "display/tests/WidgetTestSupport.h"
#include "testing/TestSupport.h"

// The timer tick: what the meter takes from its source and which parts it repaints.

using widget_test::MeterRig;
using widget_test::RepaintSpy;

namespace
{
class LevelMeterTickTest : public ::testing::Test
{
protected:
    LevelMeterTickTest() { rig.meter->setSize(400, 300); }

    // Has the meter draw its image, so that only what a tick changes is left to draw.
    void drawMeter() { widget_test::render(*rig.meter); }

    static int changed(const LevelMeter::Part& part) { return part.getAreaToDraw().isEmpty() ? 0 : 1; }
    int barChanged() const { return changed(*rig.meter->meterBars[0]); }
    int clipChanged() const { return changed(*rig.meter->clipIndicators[0]); }
    int lampChanged() const { return changed(*rig.meter->signalPresentIndicators[0]); }
    int valueChanged() const { return changed(*rig.meter->valueDisplays[0]); }
    int labelChanged() const { return changed(*rig.meter->labels[0]); }
    int channel0Changes() const
    {
        return barChanged() + clipChanged() + lampChanged() + valueChanged() + labelChanged();
    }

    MeterRig rig{4};
};
} // namespace

TEST_F(LevelMeterTickTest, changesWithinOneHundredthOfADbRepaintNothing)
{
    rig.setLevel(0, -12.341f, -6.0f);
    rig.meter->timerCallback();
    drawMeter();

    rig.setLevel(0, -12.349f, -6.004f); // 1234 and 600 hundredths, as before
    rig.meter->timerCallback();
    EXPECT_EQ(barChanged(), 0);
    EXPECT_FLOAT_EQ(rig.meter->meterBars[0]->shownLevelDb, -12.341f);
    // The read-out shows two decimals, rounded: its text changes.
    EXPECT_EQ(rig.meter->valueDisplays[0]->text, "-12.35");

    rig.setLevel(0, -12.36f, -6.004f);
    rig.meter->timerCallback();
    EXPECT_EQ(barChanged(), 1);
    EXPECT_FLOAT_EQ(rig.meter->meterBars[0]->shownLevelDb, -12.36f);
}

TEST_F(LevelMeterTickTest, aStillMeterRepaintsNothing)
{
    rig.setLevel(0, -20.0f, -3.0f, true);
    rig.setLevel(1, -99.95f, -99.95f);
    rig.meter->timerCallback();
    drawMeter();
    auto meterRepaints = RepaintSpy::attach(*rig.meter);

    for (int i = 0; i < 3; ++i)
        rig.meter->timerCallback();
    EXPECT_EQ(*meterRepaints, 0);
    for (size_t ch = 0; ch < rig.meter->meterBars.size(); ++ch)
    {
        EXPECT_EQ(changed(*rig.meter->meterBars[ch]), 0);
        EXPECT_EQ(changed(*rig.meter->clipIndicators[ch]), 0);
        EXPECT_EQ(changed(*rig.meter->signalPresentIndicators[ch]), 0);
        EXPECT_EQ(changed(*rig.meter->valueDisplays[ch]), 0);
    }
    for (const auto& label : rig.meter->labels)
        EXPECT_EQ(changed(*label), 0);
}

TEST_F(LevelMeterTickTest, signalFloorAndReadOutTexts)
{
    struct Case
    {
        float level;
        const char* text;
        bool signal;
    };
    // The float nearest -99.9 lies below -99.9 as a double: no signal.
    const Case cases[] = {
        {-99.95f, "-Inf", false}, {-99.9f, "-Inf", false}, {-99.8f, "-99.80", true},
        {-12.3f, "-12.30", true}, {0.0f, "0.00", true},    {-100.0f, "-Inf", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        rig.setLevel(0, c.level, c.level);
        rig.meter->timerCallback();
        EXPECT_EQ(rig.meter->valueDisplays[0]->text, c.text);
        EXPECT_EQ(rig.meter->signalPresentIndicators[0]->signalPresent, c.signal);
    }
}

// The read-out is formatted without a string stream; it must write what the stream writes:
// exact ties rounded to even, small negatives as -0.00, values beyond the meter's range.
TEST_F(LevelMeterTickTest, theReadOutWritesTwoDecimalsAsJuceDoes)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float levels[] = {-12.125f, -12.375f, -0.125f,  0.125f, -0.004f, -0.005f, 0.004f,  -0.0f, -99.89f,
                            -1.005f,  99.995f,  -12.345f, 1.0e6f, 3.0e9f,  2.0e13f, 1.0e38f, kInf};
    // Read-outs wide enough for every one of these texts whole.
    rig.meter->setSize(4 * 500, 300);
    for (const float level : levels)
    {
        SCOPED_TRACE(level);
        rig.setLevel(0, level, level);
        rig.meter->timerCallback();
        EXPECT_EQ(rig.meter->valueDisplays[0]->text, juce::String(static_cast<double>(level), 2));
    }
}

TEST_F(LevelMeterTickTest, lampsAndTextsRepaintOnlyOnChange)
{
    widget_test::changeOptions(*rig.meter, [](auto& o) { o.showSignalPresentIndicator = true; });
    rig.meter->timerCallback();
    drawMeter();
    rig.setLevel(0, -6.0f, -1.0f, true);
    rig.meter->timerCallback();
    EXPECT_TRUE(rig.meter->clipIndicators[0]->clipped);
    EXPECT_EQ(clipChanged(), 1);
    EXPECT_EQ(lampChanged(), 1);
    EXPECT_EQ(valueChanged(), 1);
    EXPECT_EQ(barChanged(), 1);
    EXPECT_EQ(labelChanged(), 0);

    rig.meter->timerCallback();
    EXPECT_EQ(channel0Changes(), 4);
}

TEST_F(LevelMeterTickTest, collapsedMeterShowsTheLoudestChannelAndCR)
{
    rig.setLevel(0, -30.0f, -20.0f);
    rig.setLevel(1, -8.5f, -12.0f);
    rig.setLevel(2, -50.0f, -2.25f, true);
    rig.setLevel(3, -100.0f, -100.0f);
    rig.node.setProperty(Ids::pluginCollapsed, true, nullptr);
    rig.meter->timerCallback();

    const auto& bar = *rig.meter->meterBars[0];
    EXPECT_FLOAT_EQ(bar.shownLevelDb, -8.5f);
    EXPECT_FLOAT_EQ(bar.shownPeakDb, -2.25f);
    EXPECT_TRUE(rig.meter->clipIndicators[0]->clipped);
    EXPECT_TRUE(rig.meter->signalPresentIndicators[0]->signalPresent);
    EXPECT_EQ(rig.meter->labels[0]->text, "CR");
    EXPECT_EQ(rig.meter->valueDisplays[0]->text, "-8.5"); // the float's own conversion
    EXPECT_EQ(rig.meter->meterBars[0]->getWidth(), 400);

    // Ticks after that keep "CR" and repaint nothing.
    drawMeter();
    rig.meter->timerCallback();
    EXPECT_EQ(rig.meter->labels[0]->text, "CR");
    EXPECT_EQ(channel0Changes(), 0);
}

TEST_F(LevelMeterTickTest, removingThePluginNodeDetachesTheSourceForGood)
{
    rig.setLevel(0, -10.0f, -5.0f);
    rig.meter->timerCallback();

    // Another plug-in leaving changes nothing.
    juce::ValueTree other(Ids::plugin);
    other.setProperty(Ids::pluginID, "FFEEDDCCBBAA99887766554433221100", nullptr);
    rig.device.appendChild(other, nullptr);
    rig.device.removeChild(other, nullptr);
    ASSERT_NE(rig.meter->getSource(), nullptr);

    rig.device.removeChild(rig.node, nullptr);
    EXPECT_EQ(rig.meter->getSource(), nullptr);

    rig.setLevel(0, -40.0f, -40.0f, true);
    rig.meter->timerCallback();
    rig.meter->resized();
    EXPECT_FLOAT_EQ(rig.meter->meterBars[0]->shownLevelDb, -10.0f);
    EXPECT_FALSE(rig.meter->clipIndicators[0]->clipped);

    // Coming back does not re-attach.
    rig.device.appendChild(rig.node, nullptr);
    rig.meter->timerCallback();
    EXPECT_EQ(rig.meter->getSource(), nullptr);
    EXPECT_FLOAT_EQ(rig.meter->meterBars[0]->shownLevelDb, -10.0f);
}

TEST_F(LevelMeterTickTest, aLinkedPluginGroupLeavingDetachesToo)
{
    juce::ValueTree group(Ids::pluginGroup);
    group.setProperty(Ids::pluginID, juce::String(rig.id.toString()), nullptr);
    rig.root.appendChild(group, nullptr);
    rig.root.removeChild(group, nullptr);
    EXPECT_EQ(rig.meter->getSource(), nullptr);
}

TEST_F(LevelMeterTickTest, aDestroyedSourceIsNeverRead)
{
    rig.source.reset();
    EXPECT_EQ(rig.meter->getSource(), nullptr);
    rig.meter->timerCallback();
    rig.meter->resized();
    widget_test::render(*rig.meter);
}

TEST_F(LevelMeterTickTest, moreSourceChannelsThanPartsStopTheWalk)
{
    rig.source->setNumChannels(6);
    rig.setLevel(3, -3.0f, -3.0f);
    rig.setLevel(5, -3.0f, -3.0f);
    rig.meter->timerCallback(); // traces and stops at channel 4; labels still follow
    EXPECT_FLOAT_EQ(rig.meter->meterBars[3]->shownLevelDb, -3.0f);
    EXPECT_EQ(rig.meter->meterBars.size(), 4u);
}

TEST_F(LevelMeterTickTest, labelsTakeTheProviderTextsAndKeepThemWhenEmpty)
{
    juce::String name = "Kick";
    rig.meter->channelNameProvider = [&name](int bar) { return bar == 0 ? name : juce::String(); };
    rig.meter->timerCallback();
    EXPECT_EQ(rig.meter->labels[0]->text, "Kick");
    name = {};
    rig.meter->timerCallback();
    EXPECT_EQ(rig.meter->labels[0]->text, "Kick");
}

TEST_F(LevelMeterTickTest, defaultClipClickClearsPeaksAndClips)
{
    rig.setLevel(1, -3.0f, -1.0f, true);
    rig.meter->clipIndicatorClicked(*rig.meter, 1, {});
    EXPECT_FALSE(rig.source->getClip(1, 1));
    EXPECT_EQ(rig.source->getPeak(1, 1), -100.0f);

    std::vector<int> cleared;
    rig.setLevel(1, -3.0f, -1.0f, true);
    rig.meter->clearClip = [&cleared](int ch) { cleared.push_back(ch); };
    rig.meter->clipIndicatorClicked(*rig.meter, 1, {});
    EXPECT_EQ(cleared, std::vector<int>{1});
    EXPECT_TRUE(rig.source->getClip(1, 1));
}

TEST_F(LevelMeterTickTest, trackStateChangesRepaintTheMeter)
{
    rig.meter->setVisible(true);
    auto meterRepaints = RepaintSpy::attach(*rig.meter);
    rig.node.setProperty(Ids::pluginMuted, true, nullptr);
    rig.node.setProperty(Ids::plugintSoloed, true, nullptr);
    EXPECT_GE(*meterRepaints, 2);
    const int before = *meterRepaints;
    rig.node.setProperty("unrelated", 1, nullptr);
    EXPECT_EQ(*meterRepaints, before);
}

// A meter that shows still values polls slowly, and the first change brings the full rate
// back on that very tick; a falling meter never slows, so it cannot stop mid-fall.
TEST_F(LevelMeterTickTest, aStillSourceIsPolledSlowlyUntilItMoves)
{
    auto& meter = *rig.meter;
    const int fullInterval = 1000 / meter.getOptions().refreshRateHz;
    const int stillInterval = 1000 / LevelMeter::kStillPollHz;
    ASSERT_LT(fullInterval, stillInterval);

    // Falling for three seconds of ticks: full rate throughout.
    float level = -6.0f;
    for (int tick = 0; tick < 3 * meter.getOptions().refreshRateHz; ++tick)
    {
        level -= 0.25f;
        rig.setLevel(0, level, -3.0f);
        meter.timerCallback();
        ASSERT_EQ(meter.getTimerInterval(), fullInterval) << "tick " << tick;
    }

    // At rest: a second of unchanged values slows the poll.
    for (int tick = 0; tick <= meter.getOptions().refreshRateHz; ++tick)
        meter.timerCallback();
    EXPECT_EQ(meter.getTimerInterval(), stillInterval);
    meter.timerCallback();
    EXPECT_EQ(meter.getTimerInterval(), stillInterval);

    // A peak hold that ends (only the peak moves) is shown at once and restores the rate.
    rig.setLevel(0, level, -40.0f);
    meter.timerCallback();
    EXPECT_EQ(meter.getTimerInterval(), fullInterval);
    EXPECT_FLOAT_EQ(meter.meterBars[0]->shownPeakDb, -40.0f);

    // So does a clip on a still meter.
    for (int tick = 0; tick <= meter.getOptions().refreshRateHz; ++tick)
        meter.timerCallback();
    ASSERT_EQ(meter.getTimerInterval(), stillInterval);
    rig.setLevel(1, -100.0f, -100.0f, true);
    meter.timerCallback();
    EXPECT_EQ(meter.getTimerInterval(), fullInterval);
    EXPECT_TRUE(meter.clipIndicators[1]->clipped);
}

namespace
{
// A source written on the message thread, as the bridge's received levels are.
class TellingSource : public LevelMeterSource
{
public:
    void store(int ch, float level)
    {
        channels[ch].values(MeterTypes::kInstant).level.store(level);
        channels[ch].values(MeterTypes::kInstant).peak.store(level);
        tellListeners();
    }
};
} // namespace

// A still meter polls slowly; a source that tells of new values has it ticked at once (once the
// writer's message is done), not at the next slow poll up to a tenth of a second later, and
// brings its full rate back.
TEST(LevelMeterWakeTest, aStillMeterToldOfNewValuesShowsThemAtOnce)
{
    auto telling = std::make_unique<TellingSource>();
    auto* source = telling.get();
    MeterRig rig{2, kFormat_Stereo, std::move(telling)};
    auto& meter = *rig.meter;
    meter.setSize(400, 300);
    for (int tick = 0; tick <= meter.getOptions().refreshRateHz + 1; ++tick)
        meter.timerCallback();
    ASSERT_EQ(meter.getTimerInterval(), 1000 / LevelMeter::kStillPollHz);

    source->store(1, -12.0f);
    EXPECT_EQ(meter.getTimerInterval(), 1000 / meter.getOptions().refreshRateHz);
    EXPECT_FLOAT_EQ(meter.meterBars[1]->shownLevelDb, -100.0f); // not while the writer is busy
    // The tick is posted: its meter shows the value after the very next message, not after a
    // poll (pumping for less than a full-rate interval would be a timed test).
    meter.stopTimer();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return meter.meterBars[1]->shownLevelDb == -12.0f; }));
    EXPECT_EQ(meter.getTimerInterval(), 1000 / meter.getOptions().refreshRateHz); // the tick saw it move

    // A meter at its full rate or without a tick (ticked by hand) is left as it is.
    source->store(1, -13.0f);
    EXPECT_EQ(meter.getTimerInterval(), 1000 / meter.getOptions().refreshRateHz);
    meter.stopTimer();
    source->store(1, -20.0f);
    EXPECT_EQ(meter.getTimerInterval(), 0);
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FLOAT_EQ(meter.meterBars[1]->shownLevelDb, -12.0f);

    // A meter that has gone is no longer told.
    rig.root.removeListener(rig.meter.get());
    rig.meter.reset();
    source->store(0, -30.0f);
}
