#pragma once

#include <map>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "display/MarkIncrements.h"
#include "display/TickMarkData.h"

// The built-in default scales, the default scale of every meter type, and the stored
// form of a scale (the `meterScaling` tree). Static members only; the tables are
// filled once, lazily, on the message thread and never change afterwards, so the
// references handed out stay valid for the life of the process.
class MeterSettingDefaults
{
public:
    MeterSettingDefaults() = delete;

    static void initTickMarks();
    static void initBallToMarkIncrements();

    // Default scale of one meter-type bit; scale 3 for a value without an entry of its own.
    static const std::vector<TickMarkData>& getDbMarks(unsigned long long meterType);
    // Default scale of a selector value; scale 3 for a value outside 1..23.
    static const std::vector<TickMarkData>& getDbMarks(const MarkIncrements& value);

    // Reads a stored scale; an empty result means the tree holds none.
    static std::vector<TickMarkData> fromValueTree(juce::ValueTree tree);
    static juce::ValueTree toValueTree(const std::vector<TickMarkData>& marks);

private:
    static std::map<MarkIncrements, std::vector<TickMarkData>> tickMarks_;
    static std::map<unsigned long long, MarkIncrements> ballToMarkIncrements_;
};
