#pragma once

// The plug-in uses only the display its host gives it, and the loss of that display ends
// only the plug-in's use of it, never the host.
//
// On Linux the framework joins $DISPLAY, or ":0.0" when it is unset, the first time anything
// asks for a screen, and in a plug-in it leaves Xlib's handling of a broken connection as it
// is: Xlib ends the process. So a host started without a display would join whatever X server
// owns :0 on the machine and die with it. Elsewhere these are no-ops.
#include <string>

namespace host_display
{
// Sets up the framework's window system now, before anything in this plug-in reaches for a
// screen: with DISPLAY unset or empty it has no display at all; with one, a broken
// connection to it is traced and the plug-in stops reading from it, while any other
// connection of the process keeps Xlib's handling. Message thread; cheap once done for the
// framework's current life.
void useOnlyTheHostsDisplay();

// Held around a plug-in format's entry point whose framework code makes the window system
// itself (JUCE's plug-in message thread does, before any instance of ours exists): the entry
// point runs with the same choice of display as useOnlyTheHostsDisplay makes. The display the
// host gave is anchored first (plugin/DisplayAnchor.h): a server that does not answer in time
// is not joined, and that window system has no display. The host's environment is as it was
// once the guard is gone.
class EntryGuard
{
public:
    EntryGuard();
    ~EntryGuard();
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;

private:
    bool namedNoDisplay_ = false;
    std::string unansweredDisplay_; // the host's DISPLAY, while the framework is given none
};

// A module entry point (VST3's ModuleEntry) that comes before the framework's own start, whose
// message thread makes the window system before any instance exists, and makes it again for a
// new first instance once the last one has gone: with DISPLAY unset the process's DISPLAY names
// no display whenever the framework has no window system. An instance (useOnlyTheHostsDisplay)
// takes that name back while the window system it made lives; the framework's shutdown gives
// it again; the module's last exit takes it back for good. Host thread; entries and exits
// counted.
void moduleEntered();
void moduleLeft();

// Whether the display the plug-in joined went away.
bool displayWasLost();
} // namespace host_display
