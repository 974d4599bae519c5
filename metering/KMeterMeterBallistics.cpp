/*
 * Picks an inertia from the direction of the move and the current level, then lets moveToward step
 * the level.
 */
#include "metering/KMeterMeterBallistics.h"

#include "metering/MeterTypes.h"

KMeterMeterBallistics::KMeterMeterBallistics() : MeterBallistics(MeterTypes::kK20, 0.65f, 0.65f) {}

KMeterMeterBallistics::~KMeterMeterBallistics() = default;

float KMeterMeterBallistics::calculate(float elapsed, float target, float& current)
{
    float inertia = releaseInertia;
    if (target > current)
        inertia = attackInertia;
    else if (target <= kSilentTargetDb)
    {
        // At exactly -60 dB neither branch applies and releaseInertia stays.
        if (current > -60.0f)
            inertia = 12.0f;
        else if (current < -60.0f)
            inertia = 1.0f;
    }
    return moveToward(elapsed, target, current, inertia);
}
