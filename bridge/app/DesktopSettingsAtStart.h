#pragma once

// The library asks the desktop's settings (GNOME's gsettings, run as a child program) for
// the theme and the scale as soon as it starts, before the bridge knows whether its display
// opens; through GLib's settings store that child writes a cache file into the user's home
// (~/.cache/dconf/user when there is no run-time folder). A bridge that then finds no display
// must leave no file behind, so the start asks an in-memory store, which gives every key its
// default; once the display has opened, the programs the bridge starts see the user's store
// again. Linux only; elsewhere nothing.
namespace DesktopSettingsAtStart
{
// Called first thing in main, before the library starts. A store the user chose is kept.
void askMemoryOnly();
// Called once the display has opened: the user's own store again.
void askTheUsersStore();
} // namespace DesktopSettingsAtStart
