#pragma once

#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "testing/host/TrackSignal.h"

// The session the whole-system run plays: eight named and coloured tracks, each with its own
// test signal. The PTSL stand-in is told the names and colours (standInScript), the track host
// plays the signals on instances named after the tracks, and whoever reads the bridge compares
// with what each signal should give.
namespace demo_session
{
struct Track
{
    std::string name;
    std::string colour; // as PTSL writes it: "#aarrggbb"
    TrackSignalSpec signal;
};

const std::vector<Track>& tracks();

// The lines that make the stand-in serve this session ("tracks", "rename", "colour").
std::vector<std::string> standInScript();

// A colour as PTSL writes it: "#aarrggbb".
std::string ptslColour(const juce::Colour& colour);

// The track of that name, or null.
const Track* find(const std::string& name);
} // namespace demo_session
