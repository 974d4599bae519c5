#pragma once

// Moves a displayed level toward the value of each new block with time-based inertias.
// Each channel of a level source owns one object of every subclass; the metering thread
// is the only one that touches them.
class MeterBallistics
{
public:
    // Every class starts with the duration of 1024 samples at 44.1 kHz; nothing computes with it.
    static constexpr float kDefaultDuration = 1024.0f / 44100.0f;
    // A block at or below this target counts as silent for the release rules.
    static constexpr float kSilentTargetDb = -99.0f;

    virtual ~MeterBallistics();

    virtual unsigned long long getBallisticsType() const;

    // Steps `current` (dB) toward `target` (dB) over `elapsed` seconds. The return value
    // carries nothing callers rely on.
    virtual float calculate(float elapsed, float target, float& current) = 0;

    virtual void setAttackInertia(float seconds);
    virtual float getAttackInertia() const;
    virtual void setReleaseInertia(float seconds);
    virtual float getReleaseInertia() const;
    virtual void setDuration(float seconds);
    virtual float getDuration() const;
    virtual void updateCoefficients();

    // The per-step coefficient: an inertia is the time in which 99 % of a difference is
    // covered; an inertia of exactly 0 lands on the target at once.
    static float coefficientFor(float elapsed, float inertia);

protected:
    MeterBallistics(unsigned long long type, float attack, float release);

    // current = (current - target) * coefficient + target.
    static float moveToward(float elapsed, float target, float& current, float inertia);

    unsigned long long ballisticsType;
    float duration = kDefaultDuration;
    float attackInertia;
    float releaseInertia;
};
