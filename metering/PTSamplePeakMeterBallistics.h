#pragma once

#include "metering/MeterBallistics.h"

// Meter type 2: sample-peak ballistics; silent blocks fall fast below -60 dB and slowly above.
class PTSamplePeakMeterBallistics : public MeterBallistics
{
public:
    PTSamplePeakMeterBallistics();
    ~PTSamplePeakMeterBallistics() override;

    float calculate(float elapsed, float target, float& current) override;
    void updateCoefficients() override;
};
