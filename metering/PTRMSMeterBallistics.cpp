/*
 * Picks the time constant of each step, by the level still showing when the input is silent, and
 * moveToward applies it.
 */
#include "metering/PTRMSMeterBallistics.h"

#include "metering/MeterTypes.h"

PTRMSMeterBallistics::PTRMSMeterBallistics() : MeterBallistics(MeterTypes::kRMS, 0.25f, 0.4f) {}

PTRMSMeterBallistics::~PTRMSMeterBallistics() = default;

float PTRMSMeterBallistics::calculate(float elapsed, float target, float& current)
{
    float inertia = releaseInertia;
    if (target > current)
        inertia = attackInertia;
    else if (target <= kSilentTargetDb)
    {
        // A level of exactly -60 dB meets none of these tests and keeps releaseInertia.
        if (current > -35.0f)
            inertia = 16.0f;
        else if (current > -60.0f)
            inertia = 8.0f;
        else if (current < -60.0f)
            inertia = 1.0f;
    }
    return moveToward(elapsed, target, current, inertia);
}
