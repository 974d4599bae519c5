#pragma once

#include <functional>

// Turns SIGINT and SIGTERM into one call on the message thread, so that a service manager, a
// log-out or a terminal stops an application (the bridge, the helper) through its ordered
// shut-down instead of killing it. The signal handler only writes a byte into a pipe that the
// message loop watches. Installed once per process; later installs replace the callback. Linux only;
// elsewhere nothing.
namespace QuitSignals
{
// Until install(), SIGINT and SIGTERM end the process at once (their default action, also
// when the parent passed them ignored or blocked): before the handler is in place nothing of
// the user's is open or written yet, and the start may hang for good (an X server that
// accepts and never answers), so a stop must not wait for it. Called first thing in main,
// before any thread starts, as those threads take on its signal mask, and again once the
// library has put in its own Ctrl-C handler (which only raises a flag for its message loop).
void endAtOnceUntilInstalled();
// From now on a stop ends the application in order: `onSignal` gets the signal number, on the
// message thread.
void install(std::function<void(int)> onSignal);
// Restores the default actions and stops watching the pipe.
void remove();
} // namespace QuitSignals
