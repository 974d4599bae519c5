/*
 * Chooses an inertia for each step from the target and the level now showing, and leaves the step
 * itself to moveToward.
 */
#include "metering/PTLinearMeterBallistics.h"

#include "metering/MeterTypes.h"

PTLinearMeterBallistics::PTLinearMeterBallistics() : MeterBallistics(MeterTypes::kLinear, 0.4f, 0.4f) {}

PTLinearMeterBallistics::~PTLinearMeterBallistics() = default;

float PTLinearMeterBallistics::calculate(float elapsed, float target, float& current)
{
    float inertia = releaseInertia;
    if (target > current)
        inertia = attackInertia;
    else if (target <= kSilentTargetDb)
    {
        // Tested anew on each call, so one fall runs at 9 s, then 5.5 s, then 1 s.
        if (current > -40.0f)
            inertia = 9.0f;
        else if (current > -60.0f)
            inertia = 5.5f;
        else if (current < -60.0f)
            inertia = 1.0f;
    }
    return moveToward(elapsed, target, current, inertia);
}
