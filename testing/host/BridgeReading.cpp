/*
 * Copies one system's part of the bridge's model into plain strips, one for each plug-in object in
 * the device's own order, so callers can compare readings without holding on to the model.
 */
#include "testing/host/BridgeReading.h"

#include <cstdio>

#include "bridge/core/Configuration.h"
#include "bridge/core/Device.h"
#include "foundation/Ids.h"
#include "metering/MeterTypes.h"

std::vector<BridgeReading::Strip> BridgeReading::read(const Configuration& configuration,
                                                      const DeviceID& system)
{
    std::vector<Strip> strips;
    const auto* device = configuration.getDevice(system);
    // A system the configuration does not hold gives the same empty list as one without plug-ins.
    if (device == nullptr)
        return strips;
    for (const auto& plugin : device->getPluginObjects())
    {
        Strip strip;
        strip.name = plugin->getName();
        const auto gradient = plugin->getTree().getChildWithName(Ids::meterColor);
        if (gradient.getNumChildren() > 0)
            strip.colour = static_cast<uint32_t>(
                gradient.getChild(0).getProperty(Ids::color).toString().getHexValue64());
        if (const auto* source = plugin->getLevelSource())
        {
            // Channel 0 is asked only when it exists; otherwise the peak stays at -100 dB.
            strip.numChannels = source->getNumChannels();
            if (strip.numChannels > 0)
                strip.samplePeakDb = source->getLevel(0, MeterTypes::kSamplePeak);
            for (int c = 0; c < strip.numChannels; ++c)
                strip.clip = strip.clip || source->getClip(c, MeterTypes::kSamplePeak);
        }
        strips.push_back(strip);
    }
    return strips;
}

std::string BridgeReading::colourText(uint32_t argb)
{
    // Ten bytes are needed: the hash, eight digits and the closing zero.
    char text[16];
    std::snprintf(text, sizeof(text), "#%08x", argb);
    return text;
}
