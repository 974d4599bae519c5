#pragma once

#include <memory>

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/PropertiesFileSettings.h"
#include "foundation/Ids.h"
#include "testing/TestSupport.h"

namespace testing_support
{
// The bridge's settings in a properties file of a temporary folder.
struct BridgeSettingsFile
{
    static juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Gantry";
        o.filenameSuffix = "settings";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        return o;
    }

    TempDirectory dir;
    juce::PropertiesFile file{dir.file("Gantry.settings"), options()};
    PropertiesFileSettings settings{file};
};

// Puts the manager's applied set-up into the configuration as the application does: the
// audio-device system with one plug-in per meter (format, colour, the level source's
// channel map and format), each level source handed to the manager, with the manager
// detached while the nodes are built.
inline void addAudioDeviceSystem(Configuration& configuration, AudioDeviceMeterMgr& mgr)
{
    mgr.setConfiguration(nullptr);
    const AudioDeviceInfo& info = mgr.getAudioDeviceInfo();
    configuration.addDevice(info.deviceID, info.displayName);
    configuration.getDevice(info.deviceID)->setKind(2);
    for (const auto& meter : info.meters)
    {
        configuration.addPlugin(info.deviceID, meter.pluginID, meter.name);
        Plugin* plugin = configuration.getPlugin(meter.pluginID);
        plugin->setAudioChannelSetFormat(meter.audioChannelSetFormat);
        plugin->setColor(meter.meterColor);
        plugin->getLevelSource()->channelMap = meter.channelMapping;
        plugin->getLevelSource()->setChannelFormat(meter.audioChannelSetFormat);
        mgr.addLevelMeterSource(plugin->getLevelSource());
    }
    mgr.setConfiguration(&configuration);
}

inline juce::ValueTree gradientOf(juce::uint32 first, juce::uint32 second)
{
    juce::ValueTree colour(Ids::meterColor);
    int stop = 0;
    for (auto argb : {first, second})
    {
        juce::ValueTree segment(Ids::ColorSegment);
        segment.setProperty(Ids::x, stop++, nullptr);
        segment.setProperty(Ids::color, juce::String::toHexString(static_cast<int>(argb)), nullptr);
        colour.appendChild(segment, nullptr);
    }
    return colour;
}
} // namespace testing_support
