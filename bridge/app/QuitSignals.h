#pragma once

#include <functional>

// Turns SIGINT and SIGTERM into one call on the message thread, so that a service manager
// or a terminal stops the bridge through its ordered shut-down instead of killing it. The
// signal handler only writes a byte into a pipe that the message loop watches. Installed
// once per process; later installs replace the callback. Linux only; elsewhere nothing.
namespace QuitSignals
{
// `onSignal` gets the signal number, on the message thread.
void install(std::function<void(int)> onSignal);
// Restores the default actions and stops watching the pipe.
void remove();
} // namespace QuitSignals
