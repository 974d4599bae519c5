// Apart from the application: X11's headers define names (None, Status, Bool) that JUCE's
// headers use for their own.
#include "plugin/standalone/DisplayCheck.h"

#include <cstdlib>

#include <X11/Xlib.h>

namespace standalone
{
bool displayAvailable(std::string& reason)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        reason = "DISPLAY is not set";
        return false;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
    {
        reason = std::string("cannot open the display \"") + name + "\"";
        return false;
    }
    XCloseDisplay(display);
    return true;
}
} // namespace standalone
