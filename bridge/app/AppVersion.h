#pragma once

// The bridge application's version text, shown in its windows and reported to the system.
namespace gantry
{
inline constexpr const char* kVersionString = "3.0.5.0";
inline constexpr const char* kApplicationName = "Gantry";
// The name users know the application by: its program's and its desktop entry's, and the
// title of its application menu.
inline constexpr const char* kProductName = "Tessel Gantry";
// What "tessel-gantry --help" prints after the name and version.
inline constexpr const char* kCommandLineHelp =
    "Shows the meters of the plug-in systems it finds on the network, and of an audio interface.\n"
    "\n"
    "Usage: tessel-gantry [--demo] [FILE]\n"
    "       tessel-gantry --help | --version\n"
    "\n"
    "  FILE       a configuration (.qvrcfg) or template (.qvrtmp) to open once started\n"
    "  --demo     demo mode: made-up systems fed with generated sines, no network peer\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Its windows need a display.\n";
} // namespace gantry
