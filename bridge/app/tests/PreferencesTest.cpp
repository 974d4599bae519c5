/*
 * Pins the functions behind the Display tab's text fields, from typed text to number and from
 * level to text, without building a component.
 */
#include <gtest/gtest.h>

#include "bridge/app/DisplayTab.h"

// What the engineer types into the Display tab's two text fields and what gets stored.
TEST(PreferencesTest, typedPeakLevelsAreReadFromTheStartAndKeptWithinTheMeterRange)
{
    // "-150" is a number and is cut to -100, but "-inf" gives 0, as do "nan" and text without a
    // number.
    const std::pair<const char*, float> cases[] = {
        {"-12.5", -12.5f}, {"-150", -100.0f}, {"3", 0.0f},    {"-6dB", -6.0f}, {"  -20", -20.0f},
        {"abc", 0.0f},     {"", 0.0f},        {"1e99", 0.0f}, {"nan", 0.0f},   {"-inf", 0.0f},
    };
    for (const auto& [text, level] : cases)
        EXPECT_FLOAT_EQ(validatePeakLevel(text), level) << '"' << text << '"';
}

TEST(PreferencesTest, typedMeterCountsAreTheLeadingIntegerAndAnythingElseIsZero)
{
    // A count too large for an int gives 0 and not the largest int; a negative one is kept.
    const std::pair<const char*, int> cases[] = {
        {"4", 4}, {"4 rows", 4}, {"-2", -2}, {" +7", 7}, {"abc", 0}, {"", 0}, {"99999999999", 0},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(validateNumberOfMetersPerRow(text), count) << '"' << text << '"';
}

TEST(PreferencesTest, peakLevelsShowWithSixSignificantDigitsAndNoTrailingZeros)
{
    EXPECT_EQ(peakLevelText(-6.0), "-6");
    EXPECT_EQ(peakLevelText(-6.5), "-6.5");
    EXPECT_EQ(peakLevelText(-6.1), "-6.1");
    // The sixth digit is rounded: 12.345678 becomes 12.3457.
    EXPECT_EQ(peakLevelText(-12.345678), "-12.3457");
}
