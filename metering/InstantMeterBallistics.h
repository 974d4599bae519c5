#pragma once

#include "metering/MeterBallistics.h"

// Meter type 1: the level is the block's value, without inertia.
class InstantMeterBallistics : public MeterBallistics
{
public:
    InstantMeterBallistics();
    ~InstantMeterBallistics() override;

    float calculate(float elapsed, float target, float& current) override;
};
