#pragma once

#include <juce_core/juce_core.h>

// The one table of identifiers that names every value-tree type and property of the
// system (configuration documents, the plug-in's saved settings, meter scales and meter
// colours). Each constant is spelt exactly like its text, so the name read in code is the
// name written in documents; the spellings are part of the stored format and must not be
// "corrected" (plugintSoloed). Declared in table order; later additions go into their
// places in that order, never into a second table.
namespace Ids
{
#define TESSEL_DECLARE_ID(name) inline const juce::Identifier name{#name};

// Meter scale (a `meterScaling` node with one `TickMarkData` child per mark).
TESSEL_DECLARE_ID(meterScaling)
TESSEL_DECLARE_ID(TickMarkData)
TESSEL_DECLARE_ID(levelDb)
TESSEL_DECLARE_ID(customLabel)
TESSEL_DECLARE_ID(scaleFactor)
TESSEL_DECLARE_ID(markIncrements)

// Systems and plug-in instances.
TESSEL_DECLARE_ID(device)
TESSEL_DECLARE_ID(plugin)
TESSEL_DECLARE_ID(pluginID)
TESSEL_DECLARE_ID(pluginCollapsed)
TESSEL_DECLARE_ID(pluginRecordEnabled)
TESSEL_DECLARE_ID(pluginRecordEnabledSafe)
TESSEL_DECLARE_ID(pluginInputMonitoringOn)
TESSEL_DECLARE_ID(plugintSoloed)
TESSEL_DECLARE_ID(pluginSoloedSafe)
TESSEL_DECLARE_ID(pluginMuted)
TESSEL_DECLARE_ID(pluginGroup)

// Meter colour gradients.
TESSEL_DECLARE_ID(meterColor)
TESSEL_DECLARE_ID(meterColors)
TESSEL_DECLARE_ID(ColorSegment)
TESSEL_DECLARE_ID(x)
TESSEL_DECLARE_ID(color)

// The plug-in instance's own settings tree, saved with the host session.
TESSEL_DECLARE_ID(settings)
TESSEL_DECLARE_ID(customTrackName)
TESSEL_DECLARE_ID(windowWidth)
TESSEL_DECLARE_ID(windowHeight)
TESSEL_DECLARE_ID(sampleOffset)
TESSEL_DECLARE_ID(rismTrackNameOverride)

#undef TESSEL_DECLARE_ID
} // namespace Ids
