/*
 * Starts the helper program and, outside macOS, remembers the process ids it created. There a
 * launch first drops the children that have ended, then has SpawnSetup describe the child's
 * descriptors and signals, spawns it and stores its id until a later reap collects it. On macOS
 * JUCE opens the path and no id is recorded, so the list of children stays empty. That list has no
 * lock, so calls must not overlap across threads.
 */
#include "plugin/HelperLauncher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <juce_core/juce_core.h>

#if !JUCE_MAC
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;

#if !JUCE_MAC
// Releases the spawn descriptions with the scope.
struct SpawnSetup
{
    SpawnSetup()
    {
        // A constructor cannot return a failure, so each result is kept: prepare() refuses if
        // either is false, and the destructor destroys only what was initialised.
        actionsReady = ::posix_spawn_file_actions_init(&actions) == 0;
        attributesReady = ::posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady)
            ::posix_spawn_file_actions_destroy(&actions);
        if (attributesReady)
            ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool prepare()
    {
        if (!actionsReady || !attributesReady)
            return false;
        // Descriptors 1 and 2 are left alone, so the helper's output goes where the host's does.
        if (::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0)
            return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Listening and connected sockets of this process would otherwise stay open in the
        // helper for as long as it runs.
        if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0)
            return false;
#endif
        // The helper lives on its own: a terminal's interrupt aimed at the host does not
        // reach it, and signal settings of the host do not carry over.
        sigset_t none;
        // A spawned process inherits the signal mask of the calling thread; without the empty one,
        // signals blocked there would stay blocked in the helper.
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // Exec resets caught signals by itself but leaves ignored ones ignored, hence the explicit
        // defaults.
        for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
            sigaddset(&defaults, signalNumber);
        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // The values set below take effect only through these flags; group 0 makes the child's own
        // id its group id.
        return ::posix_spawnattr_setflags(&attributes, flags) == 0 &&
               ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actionsReady = false;
    bool attributesReady = false;
};
#endif
} // namespace

bool HelperLauncher::launch(const std::string& path)
{
#if JUCE_MAC
    const bool opened = juce::Process::openDocument(juce::String(path), {});
    TRACE(kBasic, "HelperLauncher::launch - open request for %s %s", path.c_str(),
          opened ? "made" : "failed");
    return opened;
#else
    reapExitedChildren();
    SpawnSetup setup;
    if (!setup.prepare())
    {
        TRACE(kBasic, "HelperLauncher::launch - could not prepare the child process for %s", path.c_str());
        return false;
    }
    std::string argument0 = path;
    char* arguments[] = {argument0.data(), nullptr};
    pid_t child = -1;
    // The error number is the return value, not errno. The path is used as given, without a search
    // of PATH.
    const int error =
        ::posix_spawn(&child, path.c_str(), &setup.actions, &setup.attributes, arguments, environ);
    if (error != 0)
    {
        TRACE(kBasic, "HelperLauncher::launch - could not start %s - %s", path.c_str(), std::strerror(error));
        return false;
    }
    children_.push_back(static_cast<int>(child));
    TRACE(kBasic, "HelperLauncher::launch - started %s as process %d", path.c_str(), static_cast<int>(child));
    return true;
#endif
}

void HelperLauncher::reapExitedChildren()
{
#if !JUCE_MAC
    children_.erase(
        std::remove_if(children_.begin(), children_.end(),
                       [](int child)
                       {
                           int status = 0;
                           // Waiting by id leaves the host's other children alone. With children
                           // 100 and 200 and only 100 ended, the calls return 100 (removed) and 0
                           // (kept).
                           const pid_t result = ::waitpid(static_cast<pid_t>(child), &status, WNOHANG);
                           // Ended (collected now), or not ours to wait for any more.
                           return result == static_cast<pid_t>(child) || (result < 0 && errno == ECHILD);
                       }),
        children_.end());
#endif
}
