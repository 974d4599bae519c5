#include "metering/MeterBallistics.h"

#include <cmath>

MeterBallistics::MeterBallistics(unsigned long long type, float attack, float release)
    : ballisticsType(type), attackInertia(attack), releaseInertia(release)
{
}

MeterBallistics::~MeterBallistics() = default;

unsigned long long MeterBallistics::getBallisticsType() const
{
    return ballisticsType;
}

void MeterBallistics::setAttackInertia(float seconds)
{
    attackInertia = seconds;
}

float MeterBallistics::getAttackInertia() const
{
    return attackInertia;
}

void MeterBallistics::setReleaseInertia(float seconds)
{
    releaseInertia = seconds;
}

float MeterBallistics::getReleaseInertia() const
{
    return releaseInertia;
}

void MeterBallistics::setDuration(float seconds)
{
    duration = seconds;
}

float MeterBallistics::getDuration() const
{
    return duration;
}

void MeterBallistics::updateCoefficients() {}

float MeterBallistics::coefficientFor(float elapsed, float inertia)
{
    if (inertia == 0.0f)
        return 0.0f;
    return powf(0.01f, elapsed / inertia);
}

float MeterBallistics::moveToward(float elapsed, float target, float& current, float inertia)
{
    // No time passed: keep the level bit for bit rather than round it through the target,
    // unless the inertia is 0, which lands on the target whatever time passed.
    if (elapsed == 0.0f && inertia != 0.0f)
        return current;
    current = (current - target) * coefficientFor(elapsed, inertia) + target;
    return current;
}
