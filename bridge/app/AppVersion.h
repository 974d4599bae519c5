#pragma once

// The bridge application's version text, shown in its windows and reported to the system.
namespace gantry
{
inline constexpr const char* kVersionString = "3.0.5.0";
inline constexpr const char* kApplicationName = "Gantry";
// The name users know the application by: its program's and its desktop entry's, and the
// title of its application menu.
inline constexpr const char* kProductName = "Tessel Gantry";
} // namespace gantry
