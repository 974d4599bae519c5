/*
 * Turns the two hold settings into sample counts at 48000 a second and passes them to a level
 * source. Each setting is mapped on its own, so peaks may hold for three hours while clips hold
 * for none.
 */
#include "bridge/core/HoldTimes.h"

#include "bridge/core/BridgeSettings.h"
#include "metering/LevelMeterSource.h"

namespace HoldTimes
{
uint64_t samplesForMode(int mode)
{
    switch (mode)
    {
    case 1:
    case 4:
        return 518400000; // three hours: until cleared
    case 3:
        return 0;
    case 5:
        return 48000;
    case 6:
        return 24000;
    default:
        return 144000;
    }
}

void apply(LevelMeterSource& source, const BridgeSettings& settings)
{
    using namespace BridgeSettingKeys;
    source.setPeakHoldSamples(samplesForMode(settings.getIntValue(sPeakHold, kHoldModeDefault)));
    source.setClipHoldSamples(samplesForMode(settings.getIntValue(sClipIndicator, kHoldModeDefault)));
}
} // namespace HoldTimes
