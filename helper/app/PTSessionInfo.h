#pragma once

#include <cstdint>
#include <string>

namespace qv
{
// The Pro Tools session as the helper sees it. Codes are 0 while unknown.
struct PTSessionInfo
{
    int32_t sampleRateCode = 0;   // 1 = 44100 Hz ... 6 = 192000 Hz
    int32_t timeCodeRateCode = 0; // 1 = 23.976 fps ... 19 = 120 drop
    std::string startTime;        // "HH:MM:SS:FF" as Pro Tools gives it

    bool operator==(const PTSessionInfo& other) const;
    bool operator!=(const PTSessionInfo& other) const { return !(*this == other); }
};
} // namespace qv
