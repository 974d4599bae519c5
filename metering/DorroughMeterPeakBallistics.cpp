#include "metering/DorroughMeterPeakBallistics.h"

#include "metering/DSPHelpers.h"
#include "metering/MeterTypes.h"

DorroughMeterPeakBallistics::DorroughMeterPeakBallistics()
    : MeterBallistics(MeterTypes::kDorrough, 0.1f, 0.65f)
{
}

DorroughMeterPeakBallistics::~DorroughMeterPeakBallistics() = default;

float DorroughMeterPeakBallistics::calculate(float elapsed, float target, float& current)
{
    if (target > current)
    {
        // A level coming up from below the attack floor jumps to the floor first.
        if (target >= kAttackFloorDb && current < kAttackFloorDb)
        {
            current = kAttackFloorDb;
            return current;
        }
        return moveToward(elapsed, target, current, attackInertia);
    }

    float inertia = releaseInertia;
    if (target <= kSilentTargetDb)
    {
        if (current > -36.0f)
            inertia = 12.0f;
        else if (current > -60.0f)
            inertia = 6.0f;
        else if (current < -60.0f)
            inertia = 1.0f;
    }
    return moveToward(elapsed, target, current, inertia);
}

// The peak indicator has two phases. While attacking it glides up to `heldLevel`, the
// loudest block peak since the attack began, so that a transient is shown at its full
// height instead of being smeared over several blocks; it stops exactly there. Afterwards
// it releases toward each block's peak, and `heldLevel` follows the shown peak, so any
// block at or above the shown peak starts a new attack. The moves start from the channel's
// stored peak, which keeps a peak reset by the display effective at once.
float DorroughMeterPeakBallistics::stepPeak(float elapsed, float blockPeakDb, float currentPeakDb)
{
    if (!attacking)
        heldLevel = currentPeakDb;

    if (DSPHelpers::truncatedHundredths(blockPeakDb) >= DSPHelpers::truncatedHundredths(heldLevel))
    {
        heldLevel = blockPeakDb;
        attacking = true;
    }

    float peak = currentPeakDb;
    if (attacking)
    {
        const bool loud = blockPeakDb >= kAttackFloorDb && heldLevel > kAttackFloorDb;
        moveToward(elapsed, heldLevel, peak, loud ? attackInertia : kQuietAttackInertia);
        if (DSPHelpers::truncatedHundredths(peak) >= DSPHelpers::truncatedHundredths(heldLevel))
        {
            peak = heldLevel;
            attacking = false;
        }
        return peak;
    }

    const float inertia = blockPeakDb <= kSilentTargetDb ? kSilentReleaseInertia : releaseInertia;
    moveToward(elapsed, blockPeakDb, peak, inertia);
    heldLevel = peak;
    return peak;
}
