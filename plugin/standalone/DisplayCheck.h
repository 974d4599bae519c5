#pragma once

#include <string>

namespace standalone
{
// Whether the program can show a window: DISPLAY names an X server that lets it in. An
// unset DISPLAY is no display, whatever server may own ":0" on the machine. The reason
// tells the user which of the two failed.
bool displayAvailable(std::string& reason);
} // namespace standalone
