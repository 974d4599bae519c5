/*
 * Goes once through the level sources of the configuration and names at most one clipped and one
 * peaking plug-in. Where several clip, the last one found is named. Where several pass the peak
 * level, the highest peak wins, and the first found wins a tie.
 */
#include "bridge/views/PopOverNames.h"

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"

PopOverNames findPopOverNames(const Configuration& configuration, float peakLevelDb,
                              unsigned long long meterType)
{
    PopOverNames names;
    // A floor for the search: a peak of -100 dB or lower is not named, even if the level asked for
    // is lower still.
    float best = -100.0f;
    for (const auto& id : configuration.getDevices())
    {
        auto* device = configuration.getDevice(id);
        if (device == nullptr)
            continue;
        for (const auto& plugin : device->getPluginObjects())
        {
            auto* source = plugin->getLevelSource();
            if (source == nullptr)
                continue;
            const int channels = static_cast<int>(source->getNumChannels());
            for (int c = 0; c < channels; ++c)
            {
                if (source->getClip(c, meterType))
                    names.clipped = plugin->getName();
                // A level of 0 dB or more turns the peak search off; clips are still looked for.
                if (peakLevelDb < 0.0f)
                {
                    const float peak = source->getPeak(c, meterType);
                    if (peak > peakLevelDb && peak > best)
                    {
                        best = peak;
                        names.peak = plugin->getName();
                    }
                }
            }
        }
    }
    return names;
}

float readPopOverPeakLevel(const BridgeSettings& settings)
{
    return static_cast<float>(settings.getDoubleValue(BridgeSettingKeys::sDisplayPopOverPeakLevel,
                                                      BridgeSettingKeys::kDisplayPopOverPeakLevelDefault));
}
