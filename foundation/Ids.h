#pragma once

#include <juce_core/juce_core.h>

// The one table of identifiers that names every value-tree type and property of the
// system (configuration documents, the plug-in's saved settings, meter scales and meter
// colours). Each constant is spelt exactly like its text, so the name read in code is the
// name written in documents; the spellings are part of the stored format and must not be
// "corrected" (plugintSoloed). All three programs share this one table, in this order;
// additions go into their places in it, never into a second table.
namespace Ids
{
#define TESSEL_DECLARE_ID(name) inline const juce::Identifier name{#name};

// Root of a bridge configuration document.
TESSEL_DECLARE_ID(qvrConfigurationFormatVersion)
TESSEL_DECLARE_ID(configuration)
TESSEL_DECLARE_ID(configurationName)
TESSEL_DECLARE_ID(configurationUID)

// Meter scale (a `meterScaling` node with one `TickMarkData` child per mark). The four
// scaling properties are kept for stored data; no tree writes them.
TESSEL_DECLARE_ID(scalingDb)
TESSEL_DECLARE_ID(scalingRatio)
TESSEL_DECLARE_ID(minDb)
TESSEL_DECLARE_ID(maxDb)
TESSEL_DECLARE_ID(meterScaling)
TESSEL_DECLARE_ID(TickMarkData)
TESSEL_DECLARE_ID(levelDb)
TESSEL_DECLARE_ID(customLabel)
TESSEL_DECLARE_ID(scaleFactor)
TESSEL_DECLARE_ID(markIncrements)

// Window geometry (the bridge's main window; the plug-in's editor size).
TESSEL_DECLARE_ID(windowWidth)
TESSEL_DECLARE_ID(windowHeight)
TESSEL_DECLARE_ID(windowPositionX)
TESSEL_DECLARE_ID(windowPositionY)
TESSEL_DECLARE_ID(includeAudioDeviceInTemplate)
TESSEL_DECLARE_ID(universalPluginList)

// Systems, groups and plug-in instances.
TESSEL_DECLARE_ID(device)
TESSEL_DECLARE_ID(deviceID)
TESSEL_DECLARE_ID(deviceName)
TESSEL_DECLARE_ID(deviceIsVisible)
TESSEL_DECLARE_ID(group)
TESSEL_DECLARE_ID(groupID)
TESSEL_DECLARE_ID(groupName)
TESSEL_DECLARE_ID(groupIsVisible)
TESSEL_DECLARE_ID(plugin)
TESSEL_DECLARE_ID(pluginID)
TESSEL_DECLARE_ID(pluginName)
TESSEL_DECLARE_ID(pluginChannelCount)
TESSEL_DECLARE_ID(pluginZoom)
TESSEL_DECLARE_ID(pluginCollapsed)
TESSEL_DECLARE_ID(pluginRecordEnabled)
TESSEL_DECLARE_ID(pluginRecordEnabledSafe)
TESSEL_DECLARE_ID(pluginInputMonitoringOn)
TESSEL_DECLARE_ID(plugintSoloed)
TESSEL_DECLARE_ID(pluginSoloedSafe)
TESSEL_DECLARE_ID(pluginMuted)
TESSEL_DECLARE_ID(pluginGroup)
TESSEL_DECLARE_ID(pluginIsVisible)
TESSEL_DECLARE_ID(pluginChannelFormat)

// The plug-in instance's own settings tree, saved with the host session.
TESSEL_DECLARE_ID(qvrSettingsFormatVersion)
TESSEL_DECLARE_ID(settings)

// Meter colour gradients (a `meterColor` node with one `ColorSegment` child per stop).
TESSEL_DECLARE_ID(meterColor)

TESSEL_DECLARE_ID(customTrackName)
TESSEL_DECLARE_ID(sampleOffset)
TESSEL_DECLARE_ID(rismTrackNameOverride)

TESSEL_DECLARE_ID(meterColors)
TESSEL_DECLARE_ID(ColorSegment)
TESSEL_DECLARE_ID(x)
TESSEL_DECLARE_ID(color)

#undef TESSEL_DECLARE_ID
} // namespace Ids
