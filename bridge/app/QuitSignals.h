#pragma once

#include <functional>

// Turns SIGINT and SIGTERM into one call on the message thread, so that a service manager
// or a terminal stops the bridge through its ordered shut-down instead of killing it. The
// signal handler only writes a byte into a pipe that the message loop watches. Installed
// once per process; later installs replace the callback. Linux only; elsewhere nothing.
namespace QuitSignals
{
// Holds SIGINT and SIGTERM back (blocked, pending) until install(): a signal in the first
// moments, while the library starts and before there is a handler, would otherwise end the
// process with no shut-down. Called first thing in main, before any thread starts, as those
// threads take on the blocked mask.
void holdUntilInstalled();
// `onSignal` gets the signal number, on the message thread. A signal held back since
// holdUntilInstalled() arrives now.
void install(std::function<void(int)> onSignal);
// Restores the default actions and stops watching the pipe.
void remove();
} // namespace QuitSignals
