#pragma once

// Whether a window manager runs on the desktop the application shows its windows on. On X11
// that is a manager that announces itself (_NET_SUPPORTING_WM_CHECK on the root window, as
// every current one does): it frames, places and maps each new window itself, whenever it
// gets to it. Without one a window is mapped and stays where the application made it.
// Elsewhere the system's own window server always places windows. Message thread.
namespace window_manager
{
bool isRunning();
} // namespace window_manager
