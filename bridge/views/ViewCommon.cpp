/*
 * Helpers that act on strips through their base type, using dynamic casts to tell a single
 * labelled meter from a group. They read the configuration and settings but keep nothing
 * themselves: what must last between calls, such as the previous transport state, is held by the
 * caller and passed in.
 */
#include "bridge/views/ViewCommon.h"

#include <cstdlib>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"
#include "display/MeterDisplayScaler.h"
#include "foundation/Ids.h"

namespace ViewCommon
{
// The first zoomed plug-in in device order wins. Device ids without an object are skipped, and a
// default Zoom means that none was found.
Zoom findZoom(const Configuration& configuration)
{
    for (const auto& id : configuration.getDevices())
    {
        const Device* device = configuration.getDevice(id);
        if (device == nullptr)
            continue;
        for (const auto& plugin : device->getPluginObjects())
            if (static_cast<bool>(plugin->getTree().getProperty(Ids::pluginZoom)))
                return Zoom{true, id, plugin->getID()};
    }
    return {};
}

// Horizontal distance to the strip's centre plus vertical distance to its top edge. For a strip at
// x 100, y 20, width 60, the point (150, 50) gives 20 + 30 = 50.
int dragDistance(const juce::Component& c, juce::Point<int> position)
{
    return std::abs(position.x - (c.getX() + c.getWidth() / 2)) + std::abs(position.y - c.getY());
}

void justifyLabels(MeterTickMarks& scale, juce::Justification justification)
{
    for (auto* label : scale.getTickLabels())
        if (label->getJustificationType() != justification)
            label->setJustificationType(justification);
}

// A node that lacks the property counts as shown.
bool isShownBy(const juce::ValueTree& node, const juce::Identifier& property)
{
    return static_cast<bool>(node.getProperty(property, true));
}

void setCompact(MeterComponent& strip, bool compact)
{
    // A strip whose mode changes lays itself out again: its size may stay as it was, and
    // only a new size would.
    auto setStrip = [compact](MeterWithLabel& p)
    {
        if (p.compact == compact)
            return;
        p.compact = compact;
        p.updateFlexBoxes();
    };
    if (auto* p = dynamic_cast<MeterWithLabel*>(&strip))
        setStrip(*p);
    else if (auto* g = dynamic_cast<MeterGroup*>(&strip))
    {
        // Members are handled even when the group's own flag already matches, since one may still
        // differ. They are laid out before the group.
        const bool changed = g->compact != compact;
        g->compact = compact;
        for (const auto& member : g->getMembers())
            if (member.meter != nullptr)
                setStrip(*member.meter);
        if (changed)
            g->updateFlexBoxes();
    }
}

void transportReset(const Configuration& configuration, const DeviceID& deviceID, HoldModes modes,
                    int& lastTransportState, const std::function<void(const StripVisitor&)>& forEachStrip)
{
    // With neither mode holding until playback there is nothing to clear, and the stored state is
    // left untouched.
    if (modes.peak != kHoldUntilPlayback && modes.clip != kHoldUntilPlayback)
        return;
    const Device* device = configuration.getDevice(deviceID);
    if (device == nullptr)
        return;
    const int state = static_cast<int>(device->getTransportState());
    const bool startsPlaying = state == kTransportPlaying && lastTransportState != kTransportPlaying;
    // Stored before the early return, so that a stop is remembered and the next start counts as a
    // change. Repeated calls during playback clear nothing.
    lastTransportState = state;
    if (!startsPlaying)
        return;
    forEachStrip(
        [modes](MeterComponent& strip)
        {
            // A group fails this cast and is passed over, so forEachStrip has to visit its members
            // itself.
            auto* p = dynamic_cast<MeterWithLabel*>(&strip);
            auto* source = p != nullptr && p->getMeter() != nullptr ? p->getMeter()->getSource() : nullptr;
            if (source == nullptr)
                return;
            if (modes.clip == kHoldUntilPlayback)
                source->clearAllClips();
            if (modes.peak == kHoldUntilPlayback)
                source->clearAllPeaks();
        });
}

// The increment setting is applied first and the configuration's own marks after it; the increment
// is returned for the caller to keep.
int applyConfiguredScale(MeterDisplayScaler& scaler, BridgeSettings& settings,
                         const Configuration& configuration)
{
    const int markIncrements =
        settings.getIntValue(BridgeSettingKeys::sMarkIncrements, BridgeSettingKeys::kMarkIncrementsDefault);
    scaler.setDbMarks(static_cast<MarkIncrements>(markIncrements));
    std::vector<TickMarkData> marks;
    configuration.getMeterScaling(marks);
    scaler.setDbMarks(marks);
    return markIncrements;
}
} // namespace ViewCommon
