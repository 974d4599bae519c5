#pragma once

#include <string>

namespace testing_support
{
// The bridge's own JACK port names: JUCE's JACK device registers "in_1".. and "out_1"..
// under the bridge's client name.
inline std::string bridgeInputPort(int input)
{
    return "TesselGantry:in_" + std::to_string(input + 1);
}

inline std::string bridgeOutputPort(int output)
{
    return "TesselGantry:out_" + std::to_string(output + 1);
}
} // namespace testing_support
