/*
 * Checks that equality of PTTrackInfo notices a change in each listed field, by altering one field
 * at a time in a copy of a sample track.
 */
#include <gtest/gtest.h>

#include <functional>

#include "helper/PTTrackInfo.h"

namespace
{
PTTrackInfo sampleTrack()
{
    PTTrackInfo t;
    t.id = "{00000000-2a000000-d4cbe0df-2590e43e}";
    t.index = 3;
    t.name = "Vox";
    t.colour = "ffbc1e0d";
    return t;
}

// Every field takes part in equality: a change of any one is a changed track list.
TEST(PTTrackInfo, EveryFieldTakesPartInEquality)
{
    // Each entry moves one field away from its value in sampleTrack; the flags go to 1, so this
    // relies on their defaults being something else.
    const std::function<void(PTTrackInfo&)> changes[] = {
        [](PTTrackInfo& t) { t.id += "x"; },
        [](PTTrackInfo& t) { t.index = 4; },
        [](PTTrackInfo& t) { t.name = "vox"; },
        [](PTTrackInfo& t) { t.colour = "ffbc1e0e"; },
        [](PTTrackInfo& t) { t.recordEnabled = 1; },
        [](PTTrackInfo& t) { t.recordSafe = 1; },
        [](PTTrackInfo& t) { t.inputMonitoringOn = 1; },
        [](PTTrackInfo& t) { t.soloed = 1; },
        [](PTTrackInfo& t) { t.soloSafe = 1; },
        [](PTTrackInfo& t) { t.muted = 1; },
    };
    EXPECT_EQ(sampleTrack(), sampleTrack());
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        // A fresh copy for each round keeps changes from adding up and hiding a field that is not
        // compared.
        PTTrackInfo changed = sampleTrack();
        changes[i](changed);
        EXPECT_NE(changed, sampleTrack()) << "field " << i;
        EXPECT_FALSE(changed == sampleTrack()) << "field " << i;
    }
}
} // namespace
