#pragma once

#include <string>
#include <vector>

// Opens the helper application by its path. On macOS the system's application opener does
// it (it brings an already running helper forward instead of starting a second one).
// Elsewhere the program at the path is started as a child process with the path as its
// only argument, never through a shell, so no character of the path is interpreted; the
// child gets its own process group, standard input from /dev/null and none of this
// process's other descriptors (sockets of the plug-in system must not outlive it in the
// helper).
class HelperLauncher
{
public:
    HelperLauncher() = default;
    ~HelperLauncher() = default;

    HelperLauncher(const HelperLauncher&) = delete;
    HelperLauncher& operator=(const HelperLauncher&) = delete;

    // True when the open request was made (macOS) or the child was started.
    bool launch(const std::string& path);

    // Collects children that have ended, so none is left as a zombie. Never waits.
    void reapExitedChildren();

    // Children started by launch() and not yet collected, oldest first.
    std::vector<int> getRunningChildren() const { return children_; }

private:
    std::vector<int> children_;
};
