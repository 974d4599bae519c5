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
    // Steady-clock ns of the last frame the cycle placed (or dropped without a bridge); 0 = none.
    int64_t lastFrameAt = 0;
    // The duration (ns) and meter types of that frame's block: how long a silence means a
    // stall, and which values its floor levels stand for.
    int64_t lastBlockNs = 0;
    uint64_t lastMeterTypes = 0;
    // When floor levels last went out for it since it stalled; 0 while it delivers.
    int64_t flooredAt = 0;
    juce::ValueTree settings;
};
