#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "metering/MeterTypes.h"

// One level source's meter values for one audio block. A plain record without pointers:
// the plug-in copies it byte for byte into its frame queue, so the layout is fixed.
//
// The values come per family of meter types (MeterTypes::kGroupMasks): `groups` holds one
// entry for each family that `messageMeterTypes` enables, in family order, and nothing for
// the others. Only the header and the entries in use are copied (copyTo), so the cost of a
// frame grows with the number of families metered, not with the number there are.
struct MeterDataFrame
{
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxGroups = MeterTypes::kNumGroups;

    // What one family shows on every channel.
    struct GroupValues
    {
        float levelDb[kMaxChannels];
        float peakDb[kMaxChannels];
        uint32_t clip[kMaxChannels];

        GroupValues()
        {
            for (int i = 0; i < kMaxChannels; ++i)
            {
                levelDb[i] = -100.0f;
                peakDb[i] = -100.0f;
                clip[i] = 0;
            }
        }
    };

    uint64_t meterTypes = 0;
    uint32_t clearClipRequest = 0;
    uint32_t clearPeakRequest = 0;
    uint64_t peakHoldSamples = 500;
    uint64_t clipHoldSamples = 500;
    uint32_t playState = 0;
    int32_t blockDurationUs = 0;
    int64_t numSamples = 0;
    uint64_t messageMeterTypes = 0;
    // The entries of `groups` in use: the number of families in `messageMeterTypes`.
    uint32_t numGroups = 0;
    GroupValues groups[kMaxGroups];

    // The values of family g (0..7), or null when the frame does not carry it.
    const GroupValues* valuesOfGroup(int g) const
    {
        const unsigned present = MeterTypes::groupsOf(messageMeterTypes);
        if (g < 0 || g >= kMaxGroups || (present & (1u << g)) == 0)
            return nullptr;
        const auto slot = static_cast<uint32_t>(__builtin_popcount(present & ((1u << g) - 1u)));
        return slot < numGroups ? &groups[slot] : nullptr;
    }
    GroupValues* valuesOfGroup(int g)
    {
        return const_cast<GroupValues*>(static_cast<const MeterDataFrame*>(this)->valuesOfGroup(g));
    }

    // The bytes in use: the header and the entries of the families carried.
    size_t bytesInUse() const
    {
        const uint32_t used = numGroups < static_cast<uint32_t>(kMaxGroups) ? numGroups : kMaxGroups;
        return offsetof(MeterDataFrame, groups) + used * sizeof(GroupValues);
    }

    // Copies what is in use into `target`; its unused entries keep whatever they held.
    void copyTo(MeterDataFrame& target) const { std::memcpy(&target, this, bytesInUse()); }
};
