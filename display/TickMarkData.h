#pragma once

#include <string>

// One mark of a meter scale: a level tied to a display position (0.0 at the top, the
// loudest end, 1.0 at the bottom) and, optionally, the text drawn for it instead of
// the number.
struct TickMarkData
{
    float levelDb = 0.0f;
    std::string customLabel; // UTF-8; empty means "draw the level"
    float scaleFactor = 0.0f;
};

inline bool operator==(const TickMarkData& a, const TickMarkData& b)
{
    return a.levelDb == b.levelDb && a.customLabel == b.customLabel && a.scaleFactor == b.scaleFactor;
}

inline bool operator!=(const TickMarkData& a, const TickMarkData& b)
{
    return !(a == b);
}
