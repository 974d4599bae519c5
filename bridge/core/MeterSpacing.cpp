/*
 * Picks the gap between meters by the stored choice: 3 gives 24 pixels unless its start-up option
 * says otherwise. A choice outside 1 to 3 gives a fixed 4, whatever the option for the standard
 * gap holds.
 */
#include "bridge/core/MeterSpacing.h"

#include "bridge/core/BridgeSettings.h"

StartupOptionInt32 sSpacingBetweenMetersNarrow("SpacingBetweenMetersNarrow", 2);
StartupOptionInt32 sSpacingBetweenMetersStandard("SpacingBetweenMetersStandard", 4);
StartupOptionInt32 sSpacingBetweenMetersWide("SpacingBetweenMetersWide", 24);

int getSpacingBetweenMeters(const BridgeSettings& settings)
{
    switch (settings.getIntValue(BridgeSettingKeys::sSpacingBetweenMeters,
                                 BridgeSettingKeys::kSpacingBetweenMetersDefault))
    {
    case 1:
        return sSpacingBetweenMetersNarrow.value;
    case 2:
        return sSpacingBetweenMetersStandard.value;
    case 3:
        return sSpacingBetweenMetersWide.value;
    default:
        return 4;
    }
}
