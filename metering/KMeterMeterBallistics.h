#pragma once

#include "metering/MeterBallistics.h"

// Meter types 32, 64 and 128 (K-20, K-14, K-12): one ballistics for all three scales.
class KMeterMeterBallistics : public MeterBallistics
{
public:
    KMeterMeterBallistics();
    ~KMeterMeterBallistics() override;

    float calculate(float elapsed, float target, float& current) override;
};
