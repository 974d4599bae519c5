#pragma once

#include "metering/MeterBallistics.h"

// Meter type 8: RMS ballistics with three silent-release speeds.
class PTRMSMeterBallistics : public MeterBallistics
{
public:
    PTRMSMeterBallistics();
    ~PTRMSMeterBallistics() override;

    float calculate(float elapsed, float target, float& current) override;
};
