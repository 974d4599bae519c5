#pragma once

// The meter-type mask: one bit per meter type. The same numbers travel in settings, in
// the meter-data messages and in the scale tables, so they must never change.
namespace MeterTypes
{
constexpr unsigned long long kInstant = 0x1;
constexpr unsigned long long kSamplePeak = 0x2;
constexpr unsigned long long kLinear = 0x4;
constexpr unsigned long long kRMS = 0x8;
constexpr unsigned long long kDorrough = 0x10;
constexpr unsigned long long kK20 = 0x20;
constexpr unsigned long long kK14 = 0x40;
constexpr unsigned long long kK12 = 0x80;
constexpr unsigned long long kVU1 = 0x100;
constexpr unsigned long long kVU2 = 0x200;
constexpr unsigned long long kPPM1 = 0x400;
constexpr unsigned long long kPPM2 = 0x800;
constexpr unsigned long long kPPM3 = 0x1000;
constexpr unsigned long long kPPM4 = 0x2000;
constexpr unsigned long long kPPM5 = 0x4000;

// Members of a group are computed alike and differ only in their default scale.
constexpr unsigned long long kKMeterGroup = 0xE0;
constexpr unsigned long long kVUGroup = 0x300;
constexpr unsigned long long kPPMGroup = 0x7C00;

constexpr unsigned long long kAll = 0x7FFF;

// The families of types that are metered alike, in the order of the value groups of the
// meter-data message: instant, sample peak, linear, RMS, Dorrough, K-meters, VU, PPM. Each
// family keeps values of its own in a level source and in a frame.
constexpr int kNumGroups = 8;
constexpr unsigned long long kGroupMasks[kNumGroups] = {kInstant,  kSamplePeak,  kLinear,  kRMS,
                                                        kDorrough, kKMeterGroup, kVUGroup, kPPMGroup};

// The family of the lowest type bit in `types`; -1 when it has none of the fifteen.
constexpr int groupOf(unsigned long long types)
{
    const unsigned long long lowest = types & kAll & (~(types & kAll) + 1);
    for (int g = 0; g < kNumGroups; ++g)
        if ((kGroupMasks[g] & lowest) != 0)
            return g;
    return -1;
}

// One bit per family that `types` enables (bit g for family g).
constexpr unsigned groupsOf(unsigned long long types)
{
    unsigned groups = 0;
    for (int g = 0; g < kNumGroups; ++g)
        if ((kGroupMasks[g] & types) != 0)
            groups |= 1u << g;
    return groups;
}
} // namespace MeterTypes
