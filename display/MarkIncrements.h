#pragma once

#include <cstdint>

// Selector of the built-in default scales, 1 to 23; stored by settings and documents as
// a plain integer. Any other value selects nothing and falls back to the default scale.
enum MarkIncrements : std::int32_t
{
    kMarkIncrements_First = 1,
    kMarkIncrements_Default = 3,
    kMarkIncrements_Last = 23,
};
