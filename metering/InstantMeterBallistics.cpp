/*
 * Copies the target straight into the level, so neither the elapsed time nor the inertias given to
 * the base matter here.
 */
#include "metering/InstantMeterBallistics.h"

#include "metering/MeterTypes.h"

InstantMeterBallistics::InstantMeterBallistics() : MeterBallistics(MeterTypes::kInstant, 1.0f, 1.0f) {}

InstantMeterBallistics::~InstantMeterBallistics() = default;

float InstantMeterBallistics::calculate(float /*elapsed*/, float target, float& current)
{
    current = target;
    return current;
}
