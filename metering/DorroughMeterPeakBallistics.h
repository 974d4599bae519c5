#pragma once

#include "metering/MeterBallistics.h"

// Meter type 16: the ballistics of the Dorrough meter's peak indicator.
class DorroughMeterPeakBallistics : public MeterBallistics
{
public:
    // Quiet attacks (below this level) rise at a fixed slower speed.
    static constexpr float kAttackFloorDb = -40.0f;
    static constexpr float kQuietAttackInertia = 0.2f;
    static constexpr float kSilentReleaseInertia = 1.0f;

    DorroughMeterPeakBallistics();
    ~DorroughMeterPeakBallistics() override;

    float calculate(float elapsed, float target, float& current) override;

    // The channel's peak for one block: steps `currentPeakDb` with the block's sample peak
    // and returns the new peak. Uses and updates `attacking` and `heldLevel`.
    float stepPeak(float elapsed, float blockPeakDb, float currentPeakDb);

    bool attacking = true;
    float heldLevel = -100.0f;
};
