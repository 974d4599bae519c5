#pragma once

#include <cstdint>
#include <string>

#include <juce_data_structures/juce_data_structures.h>

#include "foundation/UUID.h"

class QVRMeterAudioProcessor;
class LevelMeterSource;
class MeterDataQueue;
struct MeterDataFrame;

// One instance registered with the meter-data server. The server owns it and touches it only
// under its instance lock; the meter cycle fills heldFrame and missingSince.
struct RegisteredPlugin
{
    QVRMeterAudioProcessor* processor = nullptr;
    PluginID pluginID;
    std::string name;
    uint8_t zoom = 0;
    uint8_t collapsed = 0;
    int32_t channelFormat = 0;
    LevelMeterSource* levelSource = nullptr;
    MeterDataQueue* queue = nullptr;
    // Frame taken from queue and not yet sent.
    MeterDataFrame* heldFrame = nullptr;
    // Steady-clock ns since which the instance has had no frame; 0 = not missing.
    int64_t missingSince = 0;
    juce::ValueTree settings;
};
