#pragma once

#include "metering/TwoStageLevelFilter.h"

// The Dorrough meter's level filter: the two-stage smoother at 6/fs per sample.
class DorroughMeterFilter : public TwoStageLevelFilter
{
public:
    static constexpr float kCoefficientPerSecond = 6.0f;

    DorroughMeterFilter() : TwoStageLevelFilter(kCoefficientPerSecond) {}
};
