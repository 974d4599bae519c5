#pragma once

#include "metering/TwoStageLevelFilter.h"

// The VU meters' level filter: the two-stage smoother at 12/fs per sample, twice as fast
// as the Dorrough filter.
class VUMeterFilter : public TwoStageLevelFilter
{
public:
    static constexpr float kCoefficientPerSecond = 12.0f;

    VUMeterFilter() : TwoStageLevelFilter(kCoefficientPerSecond) {}
};
