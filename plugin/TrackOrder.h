#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "helper/PTTrackInfo.h"

// How the instances follow the host session's track list: their order and their colours.
// Instances are matched by their host track name, byte for byte.
namespace track_order
{
// The new order of the instances (indices into hostNames) when they follow the session's
// tracks; nothing when the order stays: when it already follows them, or when not every
// instance has a track of its own in the list (an instance off the list, two instances on one
// track, an empty list).
std::optional<std::vector<size_t>> follow(const std::vector<std::string>& hostNames,
                                          const std::vector<PTTrackInfo>& tracks);

// The ARGB colour of a track's colour text; 0 when the text is not a hexadecimal number.
uint32_t colourValue(const std::string& text);

// The built-in plain gradient of a track colour (two stops of that very colour); an empty
// tree when there is none.
juce::ValueTree gradientFor(uint32_t argb);

// The plain gradient of any colour: the built-in one when there is one, else a new one,
// which joins this process's gradient list so that the window can draw it.
juce::ValueTree plainGradientOf(uint32_t argb);
} // namespace track_order
