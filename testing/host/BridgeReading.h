#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/UUID.h"

class Configuration;

// What a bridge shows of one system: its plug-ins in order with their names, colours and the
// levels their received-level sources hold. Read from the bridge's model on the message thread.
struct BridgeReading
{
    struct Strip
    {
        std::string name;
        uint32_t colour = 0; // ARGB of the first stop of the meter gradient; 0 without one
        int numChannels = 0;
        float samplePeakDb = -100.0f; // channel 0
        bool clip = false;            // any channel's clip flag
    };

    static std::vector<Strip> read(const Configuration& configuration, const DeviceID& system);
    // "Pro Tools palette colour" in the PTSL way of writing it: "#aarrggbb".
    static std::string colourText(uint32_t argb);
};
