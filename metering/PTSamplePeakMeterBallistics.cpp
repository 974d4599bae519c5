/*
 * Selects how fast the shown level follows each block, then has moveToward take the step.
 */
#include "metering/PTSamplePeakMeterBallistics.h"

#include "metering/MeterTypes.h"

PTSamplePeakMeterBallistics::PTSamplePeakMeterBallistics()
    : MeterBallistics(MeterTypes::kSamplePeak, 0.1f, 0.65f)
{
}

PTSamplePeakMeterBallistics::~PTSamplePeakMeterBallistics() = default;

float PTSamplePeakMeterBallistics::calculate(float elapsed, float target, float& current)
{
    // Holds for a fall to a target above kSilentTargetDb, and for a silent one at exactly -60 dB.
    float inertia = releaseInertia;
    if (target > current)
        inertia = attackInertia;
    else if (target <= kSilentTargetDb)
    {
        // Into silence: a loud level lingers, a quiet one drops out quickly.
        if (current > -60.0f)
            inertia = 12.0f;
        else if (current < -60.0f)
            inertia = 0.25f;
    }
    return moveToward(elapsed, target, current, inertia);
}

// Nothing to prepare: coefficientFor works from the elapsed time at each step.
void PTSamplePeakMeterBallistics::updateCoefficients() {}
