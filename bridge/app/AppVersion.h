#pragma once

// The bridge application's version text, shown in its windows and reported to the system.
namespace gantry
{
inline constexpr const char* kVersionString = "3.0.5.0";
inline constexpr const char* kApplicationName = "Gantry";
} // namespace gantry
