/*
 * Turns a live strip into the plain values the layouts compute with, counting channels over the
 * members when it is a group strip.
 */
#include "bridge/views/StripGeometryOf.h"

#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"

StripGeometry stripGeometryOf(const MeterComponent& strip)
{
    StripGeometry g;
    g.visible = strip.isVisible();
    g.widthWithNoMeters = strip.getWidthWithNoMeters();
    if (auto* group = dynamic_cast<const MeterGroup*>(&strip))
    {
        g.group = true;
        for (const auto& member : group->getMembers())
            if (member.meter != nullptr)
            {
                g.channels += member.meter->getNumChannels();
                ++g.members;
            }
    }
    else if (auto* plugin = dynamic_cast<const MeterWithLabel*>(&strip))
        g.channels = plugin->getNumChannels();
    // The function keeps a bare pointer, so widths are asked of the strip at call time, not copied
    // here.
    const MeterComponent* s = &strip;
    g.meterWidth = [s](float c) { return s->channelWidthToMeterWidth(c); };
    return g;
}
