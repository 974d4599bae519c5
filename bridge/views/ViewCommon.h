#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterTickMarks.h"
#include "foundation/UUID.h"

class Configuration;
class BridgeSettings;
class MeterComponent;
class MeterDisplayScaler;
class Plugin;

// Pieces both meter views share.
namespace ViewCommon
{
// A session of hundreds of plug-ins arrives in one list: a view makes its new strips a share
// at a time, each share followed by the messages waiting behind it (a click, a paint). A share
// makes kStripsMadeAtOnce strips and then more until kStripBuildBudgetMs have passed.
constexpr int kStripsMadeAtOnce = 32;
constexpr double kStripBuildBudgetMs = 25.0;

// The zoomed plug-in: the first, in configuration order, whose `pluginZoom` is set.
struct Zoom
{
    bool active = false;
    DeviceID deviceId;
    PluginID pluginId;
};
Zoom findZoom(const Configuration& configuration);

// Distance from a drag position to a component's top centre, as the drop targets rank them.
int dragDistance(const juce::Component& c, juce::Point<int> position);

// Every label of the scale column gets the justification; a label repaints only on a change.
void justifyLabels(MeterTickMarks& scale, juce::Justification justification);

// The node property that shows or hides a strip, read with "shown" for a missing one.
bool isShownBy(const juce::ValueTree& node, const juce::Identifier& property);

// Gives the view's scaler the default scale of "MarkIncrements" and then the configuration's
// own marks; returns the setting read.
int applyConfiguredScale(MeterDisplayScaler& scaler, BridgeSettings& settings,
                         const Configuration& configuration);

// Sets the compact flag of a strip (and of a group strip's members).
void setCompact(MeterComponent& strip, bool compact);

// The hold mode of "PeakHold" and "ClipIndicator" that keeps peaks and clips until the
// system starts playing.
constexpr int kHoldUntilPlayback = 4;
// The transport state a plug-in system reports while it plays.
constexpr int kTransportPlaying = 3;

struct HoldModes
{
    int peak;
    int clip;
};

// When the system has just started playing, clears the held peaks (and clips) of the plug-in
// strips `forEachStrip` visits, where the peak (clip) mode is kHoldUntilPlayback.
// `lastTransportState` is the caller's record of the state the last call saw; a system that
// is gone changes nothing.
using StripVisitor = std::function<void(MeterComponent&)>;
void transportReset(const Configuration& configuration, const DeviceID& deviceID, HoldModes modes,
                    int& lastTransportState, const std::function<void(const StripVisitor&)>& forEachStrip);
} // namespace ViewCommon
