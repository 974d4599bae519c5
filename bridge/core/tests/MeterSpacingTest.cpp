/*
 * Checks getSpacingBetweenMeters against a table of stored settings: 1, 2 and 3 pick the narrow,
 * standard and wide option, anything else gives 4.
 */
#include <gtest/gtest.h>

#include "bridge/core/MeterSpacing.h"
#include "bridge/core/tests/ModelTestSupport.h"

namespace
{
// Restores the option values a case changed, as the option file would set them at start.
struct OptionValues
{
    ~OptionValues()
    {
        sSpacingBetweenMetersNarrow.value = 2;
        sSpacingBetweenMetersStandard.value = 4;
        sSpacingBetweenMetersWide.value = 24;
    }
};
} // namespace

TEST(MeterSpacingTest, theSettingPicksAnOptionAndUnknownChoicesGiveFour)
{
    struct Case
    {
        int setting; // 0: absent
        int narrowOption;
        int expected;
    };
    // Raising the narrow option to 5 changes the result for setting 1 only; {2, 5, 4} shows that
    // the standard option is unaffected.
    const Case cases[] = {{0, 2, 4}, {1, 2, 2}, {1, 5, 5}, {2, 5, 4}, {3, 2, 24}, {7, 2, 4}, {-1, 2, 4}};
    for (const auto& c : cases)
    {
        // Declared inside the loop, so the global options are back before the next row.
        OptionValues restore;
        model_test::SettingsFile settings;
        if (c.setting != 0)
            settings.set("SpacingBetweenMeters", c.setting);
        sSpacingBetweenMetersNarrow.value = c.narrowOption;
        EXPECT_EQ(getSpacingBetweenMeters(settings.settings), c.expected)
            << "setting " << c.setting << ", narrow option " << c.narrowOption;
    }
}
