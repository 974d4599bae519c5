/*
 * Walks the plug-ins of every system that is not an audio interface and lets each level source
 * decide from the wall clock whether to reset.
 */
#include "bridge/core/StaleLevels.h"

#include "bridge/core/Configuration.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "foundation/DeviceData.h"

void resetStaleLevels(Configuration& configuration, int64_t wallClockMs)
{
    for (const auto& system : configuration.devices_)
    {
        if (system->getKind() == DeviceData::kDeviceType_AudioInterface)
            continue;
        // A plug-in may have no level source.
        for (const auto& plugin : system->getPluginObjects())
            if (auto* source = plugin->getLevelSource(); source != nullptr)
                source->resetIfStale(wallClockMs);
    }
}
