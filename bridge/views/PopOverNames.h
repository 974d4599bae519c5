#pragma once

#include <string>

class BridgeSettings;
class Configuration;

// What a view's pop-over names on a tick: the last plug-in (systems and plug-ins in
// configuration order) with a clip on any channel, and the plug-in with the highest held
// peak above the preferences' level, both as the bridge's meter type shows them. Empty names
// clear the pop-over.
struct PopOverNames
{
    std::string clipped;
    std::string peak;
};

// Peaks are named only while the level is below 0 dB.
PopOverNames findPopOverNames(const Configuration& configuration, float peakLevelDb,
                              unsigned long long meterType);

// The setting "DisplayPopOverPeakLevel", with its one default.
float readPopOverPeakLevel(const BridgeSettings& settings);
