#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "display/ReadoutGlyphs.h"
#include "display/tests/WidgetTestSupport.h"

// The numeric read-out shows its level whole or not at all: a number cut to the read-out's
// width ("-12.00" cut to "-1", "-28.00" to "-2", or "-12...") reads as another level.

using widget_test::MeterRig;

namespace
{
constexpr double kSignalFloorDb = -99.9;

// What the text says of the level: "-Inf" below the signal floor, else the level to the
// text's own decimals.
bool readsAs(const juce::String& text, float level)
{
    if (text == "-Inf")
        return static_cast<double>(level) < kSignalFloorDb;
    if (text.isEmpty() || !text.containsOnly("-0123456789."))
        return false;
    const int decimals = text.contains(".") ? text.fromFirstOccurrenceOf(".", false, false).length() : 0;
    const double halfStep = 0.5 * std::pow(10.0, -decimals) + 1.0e-6;
    return std::abs(text.getDoubleValue() - static_cast<double>(level)) <= halfStep;
}

// The pen advance of the text in the read-outs' fonts (14 px, and the smaller 10 px).
float widthAt(float height, const juce::String& text)
{
    return ReadoutGlyphs(juce::Font(height)).getTextWidth(text.toRawUTF8());
}
} // namespace

TEST(LevelMeterReadoutTest, aReadOutShowsItsLevelWholeOrNothing)
{
    // One channel: the read-out is as wide as the meter. The widths of narrow strips: a 600 x
    // 400 window of eight tracks, the demo window's, and wider.
    const int widths[] = {8, 12, 16, 19, 22, 26, 30, 36, 44, 60, 120};
    const float levels[] = {-12.0f, -28.0f, -10.27f, -3.25f, -0.4f, 1.94f, -99.95f, -60.5f};
    MeterRig rig{1};
    for (const int width : widths)
    {
        rig.meter->setSize(width, 300);
        for (const float level : levels)
        {
            SCOPED_TRACE("width " + std::to_string(width) + ", level " + std::to_string(level));
            rig.setLevel(0, level, level);
            rig.meter->timerCallback();
            const auto& readOut = *rig.meter->valueDisplays[0];
            const auto text = readOut.text;
            const auto room = static_cast<float>(readOut.getWidth());
            if (text.isEmpty())
            {
                // Nothing only when not even the whole number fits in the small size.
                char whole[32];
                std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(level));
                const auto least = static_cast<double>(level) < kSignalFloorDb ? "-Inf" : whole;
                EXPECT_GT(widthAt(10.0f, least), room) << "nothing shown where \"" << least << "\" fits";
                continue;
            }
            EXPECT_TRUE(readsAs(text, level)) << "reads \"" << text << "\"";
            EXPECT_TRUE(widthAt(14.0f, text) <= room || widthAt(10.0f, text) <= room)
                << "\"" << text << "\" is cut to the read-out's " << room << " px";
        }
    }
}

// A read-out keeps its two decimals while they fit, and fits its level again when its strip
// narrows or widens, without a new level.
TEST(LevelMeterReadoutTest, aResizedReadOutFitsItsLevelAgain)
{
    MeterRig rig{1};
    rig.meter->setSize(200, 300);
    rig.setLevel(0, -12.3f, -6.0f);
    rig.meter->timerCallback();
    EXPECT_EQ(rig.meter->valueDisplays[0]->text, "-12.30");

    rig.meter->setSize(24, 300);
    const auto narrow = rig.meter->valueDisplays[0]->text;
    EXPECT_TRUE(narrow == "-12" || narrow == "-12.3") << narrow;

    rig.meter->setSize(200, 300);
    EXPECT_EQ(rig.meter->valueDisplays[0]->text, "-12.30");
}
