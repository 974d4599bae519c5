#include <gtest/gtest.h>

#include "display/tests/WidgetTestSupport.h"

// Pixels of rendered meters (software images, no window). The scale is the default one
// (0 dB at the top, -100 dB at the bottom, linear) and the gradient the first one.

using widget_test::changeOptions;
using widget_test::MeterRig;
using widget_test::render;

namespace
{
class LevelMeterPaintTest : public ::testing::Test
{
protected:
    // One bar, 100 x 230 (meter 100 x 300 minus the clip row and two text rows).
    LevelMeterPaintTest() { rig.meter->setSize(100, 300); }

    LevelMeter::MeterBar& bar() { return *rig.meter->meterBars[0]; }

    juce::Image renderBar(float levelDb, float peakDb)
    {
        bar().shownLevelDb = levelDb;
        bar().shownPeakDb = peakDb;
        return render(bar());
    }

    int rowOf(float db) const { return juce::roundToInt(rig.scaler.dBToPct(db) * 230.0f); }

    MeterRig rig{1};
};
} // namespace

TEST_F(LevelMeterPaintTest, barFillsItsAreaUnderTheMeter)
{
    ASSERT_EQ(bar().getBounds(), juce::Rectangle<int>(0, 10, 100, 230));
    ASSERT_FLOAT_EQ(rig.scaler.dBToPct(-50.0f), 0.5f);
}

TEST_F(LevelMeterPaintTest, peakMarkerColourFollowsItsLevel)
{
    struct Case
    {
        float peak;
        juce::Colour colour;
    };
    const Case cases[] = {
        {-0.3f, juce::Colours::orange},    // at -0.3 exactly: warn
        {-0.29f, juce::Colours::darkred},  // above -0.3: over
        {-5.0f, juce::Colours::lightgrey}, // at -5 exactly: normal
        {-4.9f, juce::Colours::orange},    {-62.0f, juce::Colours::lightgrey},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.peak);
        const auto image = renderBar(-100.0f, c.peak);
        EXPECT_EQ(image.getPixelAt(50, rowOf(c.peak)), c.colour);
        EXPECT_NE(image.getPixelAt(50, rowOf(c.peak) + 3), c.colour);
    }
}

TEST_F(LevelMeterPaintTest, litPartBelowTheLevelUnlitAbove)
{
    const auto image = renderBar(-50.0f, -100.0f);
    const auto lit = image.getPixelAt(50, rowOf(-50.0f) + 4);
    const auto unlit = image.getPixelAt(50, rowOf(-50.0f) - 4);
    EXPECT_GT(lit.getBrightness(), 0.6f);
    EXPECT_LT(unlit.getBrightness(), 0.3f);
    // Unlit keeps the hue of the gradient at that height.
    EXPECT_NEAR(unlit.getHue(), image.getPixelAt(50, rowOf(-50.0f) - 4).getHue(), 0.05f);
    // Faint scale lines run across an unsegmented bar at the marks, not at the edges.
    const int lineRow = juce::roundToInt(1.0f + rig.scaler.dBToPct(-20.0f) * 228.0f);
    EXPECT_NE(image.getPixelAt(50, lineRow), image.getPixelAt(50, lineRow + 2));
    EXPECT_EQ(image.getPixelAt(0, lineRow), image.getPixelAt(0, lineRow + 2));
}

TEST_F(LevelMeterPaintTest, segmentedBarIsDrawnInWholeSegmentsWithGaps)
{
    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.useSegmentedMeters = true;
                      o.segmentSizeDb = 3.0f;
                  });
    const auto image = renderBar(-4.4f, -100.0f); // shown as -3 dB

    EXPECT_EQ(image.getPixelAt(50, 0), QVRColours::sBackgroundColour); // gap at the top edge
    EXPECT_LT(image.getPixelAt(50, 4).getBrightness(), 0.3f);          // -1 .. -2 dB: unlit
    EXPECT_GT(image.getPixelAt(50, 11).getBrightness(), 0.6f);         // -4.5 dB: lit
    // Gaps at every 3 dB down to -96; none at -99.
    EXPECT_EQ(image.getPixelAt(50, juce::roundToInt(rig.scaler.dBToPct(-48.0f) * 230.0f) + 1),
              QVRColours::sBackgroundColour);
    EXPECT_EQ(image.getPixelAt(50, static_cast<int>(rig.scaler.dBToPct(-96.0f) * 230.0f) + 1),
              QVRColours::sBackgroundColour);
    const auto below96 = image.getPixelAt(50, juce::roundToInt(rig.scaler.dBToPct(-97.5f) * 230.0f));
    EXPECT_NE(below96, QVRColours::sBackgroundColour);

    // Unsegmented, the same level lights less of the bar.
    changeOptions(*rig.meter, [](auto& o) { o.useSegmentedMeters = false; });
    EXPECT_LT(renderBar(-4.4f, -100.0f).getPixelAt(50, 8).getBrightness(), 0.3f);
}

TEST_F(LevelMeterPaintTest, peakAsSegmentTakesTheColourOfTheNextStopBelow)
{
    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.useSegmentedMeters = true;
                      o.peakAsSegment = true;
                      o.segmentSizeDb = 3.0f;
                  });
    // -4.4 becomes -3: the segment spans -3 .. -6 dB in the colour of the -10 dB stop.
    const auto image = renderBar(-100.0f, -4.4f);
    const auto& stops = std::get<1>(QVRColours::gradientDefinitions_[0]);
    EXPECT_EQ(image.getPixelAt(50, 10), stops[1].second);
    EXPECT_NE(image.getPixelAt(50, 16), stops[1].second);

    bar().gradientIndex = 100000; // past the list: the rainbow's first colour
    EXPECT_EQ(renderBar(-100.0f, -4.4f).getPixelAt(50, 10), stops[0].second);
}

TEST_F(LevelMeterPaintTest, backgroundShowsTheTrackState)
{
    MeterRig wide(2);
    wide.meter->setSize(200, 300);
    const juce::Point<int> gapBetweenBars{100, 150};
    const auto over = [](juce::Colour colour) { return juce::Colours::black.overlaidWith(colour); };

    struct Case
    {
        int state;
        juce::Colour colour;
    };
    const Case cases[] = {
        {kRISMState_None, QVRColours::sBackgroundColour},
        {kRISMState_Muted, over(juce::Colours::orange.withAlpha(static_cast<juce::uint8>(0x40)))},
        {kRISMState_InputMonitoring, over(juce::Colours::green.withAlpha(static_cast<juce::uint8>(0x40)))},
        {kRISMState_Soloed, over(juce::Colours::yellow.withAlpha(static_cast<juce::uint8>(0x40)))},
        {kRISMState_RecordEnabled, over(juce::Colours::red.withAlpha(static_cast<juce::uint8>(0x40)))},
        {7, QVRColours::sBackgroundColour},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        wide.meter->rismStateProvider = [&c] { return static_cast<RISMState>(c.state); };
        wide.meter->trackStateChanged();
        const auto image = render(*wide.meter);
        EXPECT_COLOUR_NEAR(image.getPixelAt(gapBetweenBars.x, gapBetweenBars.y), c.colour);
    }

    // Without a provider only muting shows, in full orange.
    wide.meter->rismStateProvider = nullptr;
    wide.meter->trackStateChanged();
    wide.node.setProperty(Ids::pluginMuted, true, nullptr);
    EXPECT_EQ(render(*wide.meter).getPixelAt(100, 150), juce::Colours::orange);
    wide.node.setProperty(Ids::pluginMuted, false, nullptr);
    EXPECT_EQ(render(*wide.meter).getPixelAt(100, 150), QVRColours::sBackgroundColour);
}

TEST_F(LevelMeterPaintTest, lampsAndTextRows)
{
    changeOptions(*rig.meter, [](auto& o) { o.showSignalPresentIndicator = true; });
    rig.setLevel(0, -20.0f, -10.0f, true);
    rig.meter->timerCallback();
    auto image = render(*rig.meter);

    const auto lamp = rig.meter->signalPresentIndicators[0]->getBounds();
    EXPECT_EQ(image.getPixelAt(50, 2), QVRColours::sClipColor);
    // The signal lamp takes the colour of the bottom of the bar's gradient.
    EXPECT_EQ(image.getPixelAt(50, lamp.getCentreY()),
              rig.meter->meterBars[0]->litGradient.getColour(
                  rig.meter->meterBars[0]->litGradient.getNumColours() - 1));
    // The read-out under the bar starts with its separator line.
    const auto value = rig.meter->valueDisplays[0]->getBounds();
    EXPECT_EQ(image.getPixelAt(50, value.getY() + 6), QVRColours::sChannelNameColor);

    rig.setLevel(0, -100.0f, -100.0f, false);
    rig.meter->timerCallback();
    image = render(*rig.meter);
    EXPECT_EQ(image.getPixelAt(50, 2), QVRColours::sNoClipColor);
    EXPECT_EQ(image.getPixelAt(50, lamp.getCentreY()), QVRColours::sNoClipColor);
}

TEST_F(LevelMeterPaintTest, aScaleChangeRebuildsTheGradients)
{
    const auto before = bar().litGradient;
    rig.scaler.setDbMarks(static_cast<MarkIncrements>(9)); // a K-meter scale
    EXPECT_NE(bar().litGradient, before);
    // And a sub-1 dB segment size neither hangs nor fails.
    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.useSegmentedMeters = true;
                      o.segmentSizeDb = 0.5f;
                  });
    renderBar(-10.0f, -5.0f);
    changeOptions(*rig.meter, [](auto& o) { o.segmentSizeDb = 0.0f; });
    renderBar(-10.0f, -5.0f);
}

TEST_F(LevelMeterPaintTest, scaleLinesLieOverThePeakAndColourIdsTakeEffect)
{
    // A peak on the -60 dB mark's row: the faint scale line is drawn over it.
    const int row = rowOf(-60.0f);
    ASSERT_EQ(row, juce::roundToInt(1.0f + rig.scaler.dBToPct(-60.0f) * 228.0f));
    const auto tick = QVRColours::sTickMarksColor.withAlpha(static_cast<juce::uint8>(0x1a));
    EXPECT_COLOUR_NEAR(renderBar(-100.0f, -60.0f).getPixelAt(50, row),
                       juce::Colours::lightgrey.overlaidWith(tick));

    changeOptions(*rig.meter,
                  [](auto& o)
                  {
                      o.useSegmentedMeters = true;
                      o.segmentSizeDb = 3.0f;
                  });
    EXPECT_EQ(renderBar(-50.0f, -100.0f).getPixelAt(50, 0), QVRColours::sBackgroundColour);
    rig.meter->setColour(LevelMeter::segmentGapColourId, juce::Colours::red);
    EXPECT_EQ(renderBar(-50.0f, -100.0f).getPixelAt(50, 0), juce::Colours::red);
}

// A frame draws a band of rows of a bar into the meter's image, pixel by pixel: those rows must
// come out as the bar's own paint draws them through JUCE (level cut, its part-lit row, the
// peak and the scale line over it, segment gaps), and nothing outside the band may change.
TEST_F(LevelMeterPaintTest, aBandOfRowsDrawsAsTheBarsPaintDoes)
{
    const float level = -47.3f; // cuts a row part-way
    const float peak = -20.0f;  // lies on a scale line
    const int cut = static_cast<int>(rig.scaler.dBToPct(level) * 230.0f);
    const juce::Range<int> bands[] = {
        {0, 5},                             // the top, unlit
        {cut - 1, cut + 2},                 // the level's cut
        {cut, cut + 1},                     // the part-lit row alone
        {rowOf(peak) - 1, rowOf(peak) + 3}, // the peak and its scale line
        {rowOf(peak) + 1, cut + 4},         // from under the peak into the lit part
        {225, 230},                         // the bottom, lit
        {-4, 3},                            // reaching above the bar
        {0, 230},                           // all of it
    };
    for (const bool segmented : {false, true})
    {
        changeOptions(*rig.meter,
                      [segmented](auto& o)
                      {
                          o.useSegmentedMeters = segmented;
                          o.segmentSizeDb = 3.0f;
                      });
        bar().shownLevelDb = level;
        bar().shownPeakDb = peak;
        juce::Image whole(juce::Image::ARGB, 100, 230, true);
        {
            juce::Graphics g(whole);
            bar().paint(g);
        }
        for (const auto& band : bands)
        {
            SCOPED_TRACE(juce::String(band.getStart()) + ".." + juce::String(band.getEnd()) +
                         (segmented ? " segmented" : ""));
            // The image holds another level and peak; then only the band is drawn again.
            const auto before = renderBar(-90.0f, -95.0f);
            bar().shownLevelDb = level;
            bar().shownPeakDb = peak;
            bar().repaint(0, band.getStart(), 100, band.getLength());
            const auto after = widget_test::render(*rig.meter).getClippedImage(bar().getBounds());
            for (int y = 0; y < 230; ++y)
                for (int x : {0, 1, 50, 98, 99})
                {
                    const auto expected = band.contains(y) ? whole.getPixelAt(x, y) : before.getPixelAt(x, y);
                    ASSERT_EQ(after.getPixelAt(x, y), expected) << "x " << x << " y " << y;
                }
        }
    }
}

// A part laid out beyond the meter's edges is drawn clipped to the meter, never written past
// its image (the sanitized build checks the writes).
TEST_F(LevelMeterPaintTest, partsReachingOutOfTheMeterAreDrawnClipped)
{
    rig.setLevel(0, -20.0f, -10.0f);
    rig.meter->timerCallback();
    render(*rig.meter);
    bar().setBounds(-10, 200, 130, 150);                     // out on the left, the right and the bottom
    rig.meter->valueDisplays[0]->setBounds(60, 280, 80, 40); // over the bar from x 60 on
    rig.setLevel(0, -30.0f, -5.0f);
    rig.meter->timerCallback();
    const auto image = render(*rig.meter);

    juce::Image whole(juce::Image::ARGB, 130, 150, true);
    {
        juce::Graphics g(whole);
        bar().paint(g);
    }
    for (const auto& p : {juce::Point<int>(0, 200), juce::Point<int>(50, 250), juce::Point<int>(99, 265),
                          juce::Point<int>(99, 244)}) // the last unlit row over the first lit one
        EXPECT_EQ(image.getPixelAt(p.x, p.y), whole.getPixelAt(p.x + 10, p.y - 200)) << p.toString();
}
