#pragma once

#include "metering/MeterBallistics.h"

// Meter type 4: linear-scale ballistics with three silent-release speeds.
class PTLinearMeterBallistics : public MeterBallistics
{
public:
    PTLinearMeterBallistics();
    ~PTLinearMeterBallistics() override;

    float calculate(float elapsed, float target, float& current) override;
};
