#pragma once

#include <cstdint>
#include <string>

// One Pro Tools track as the helper passes it to the plug-ins. The texts are kept whole
// here and cut to the protocol's 64 bytes only when they are put into a message.
struct PTTrackInfo
{
    std::string id;    // Pro Tools' own track id
    int32_t index = 0; // position in the session
    std::string name;
    std::string colour; // 8 hexadecimal digits
    uint8_t recordEnabled = 0;
    uint8_t recordSafe = 0;
    uint8_t inputMonitoringOn = 0;
    uint8_t soloed = 0;
    uint8_t soloSafe = 0;
    uint8_t muted = 0;

    bool operator==(const PTTrackInfo& other) const;
    bool operator!=(const PTTrackInfo& other) const { return !(*this == other); }
};
