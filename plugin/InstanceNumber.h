#pragma once

#include <juce_core/juce_core.h>

// The number an instance is known by in its host process until the host or the user names
// its track: the lowest number from 1 up that no other live instance of the process holds,
// so instances stay apart ("Sprig Meter 1", "Sprig Meter 2") and a freed number is taken
// again by the next instance. Any thread (hosts make instances where they like).
class InstanceNumber
{
public:
    InstanceNumber();
    ~InstanceNumber();
    InstanceNumber(const InstanceNumber&) = delete;
    InstanceNumber& operator=(const InstanceNumber&) = delete;

    int value() const { return value_; }
    // The edition's name with this number: the instance's name while it has no other.
    juce::String fallbackName() const;

private:
    const int value_;
};
