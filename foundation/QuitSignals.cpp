/*
 * Carries SIGINT and SIGTERM out of the signal handler to the message loop through a pipe. The
 * handler writes the signal number as one byte, the loop sees the read end become readable, and
 * drain hands the number to the callback. No lock guards the callback, so install and remove
 * belong on the message thread that runs it. Outside Linux the functions do nothing.
 */
#include "foundation/QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>

namespace QuitSignals
{
namespace
{
int pipeFds[2] = {-1, -1};
std::function<void(int)> callback;

void handler(int signalNumber)
{
    // The handler can interrupt code that is about to look at errno, and write may change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; the write may fail without loss.
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void drain(int fd)
{
    unsigned char bytes[16];
    for (;;)
    {
        // The pipe is non-blocking, so once it is empty read returns -1 and the loop ends instead
        // of stalling the message thread.
        const auto n = ::read(fd, bytes, sizeof(bytes));
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            if (callback)
                callback(bytes[i]);
    }
}

sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The action of both signals; with `unblock`, both are also let through on this thread.
void setQuitAction(void (*action)(int), int flags, bool unblock)
{
    struct sigaction quitAction = {};
    quitAction.sa_handler = action;
    sigemptyset(&quitAction.sa_mask);
    quitAction.sa_flags = flags;
    ::sigaction(SIGINT, &quitAction, nullptr);
    ::sigaction(SIGTERM, &quitAction, nullptr);
    if (unblock)
    {
        const auto set = quitSignals();
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}
} // namespace

void endAtOnceUntilInstalled()
{
    setQuitAction(SIG_DFL, 0, true);
}

void install(std::function<void(int)> onSignal)
{
    callback = std::move(onSignal);
    // A repeated install keeps the open pipe and its registration.
    if (pipeFds[0] < 0)
    {
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            pipeFds[0] = pipeFds[1] = -1;
            return;
        }
        juce::LinuxEventLoop::registerFdCallback(pipeFds[0], [](int fd) { drain(fd); });
    }
    // Comes last, so that the pipe exists before the handler can write to it.
    setQuitAction(handler, SA_RESTART, true);
}

void remove()
{
    // Done before the pipe is closed, because the handler writes to its descriptor.
    setQuitAction(SIG_DFL, 0, false);
    if (pipeFds[0] >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    }
    callback = nullptr;
}
} // namespace QuitSignals

#else

namespace QuitSignals
{
void endAtOnceUntilInstalled() {}
void install(std::function<void(int)>) {}
void remove() {}
} // namespace QuitSignals

#endif
