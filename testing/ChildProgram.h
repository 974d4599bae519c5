#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support
{
// A program the test runs beside itself: started from an argument list (never through a
// shell; a path without a slash is looked up in PATH), with environment variables replaced or removed, its
// standard input on a pipe the test writes lines to and its standard output and error in a file. Killed and
// collected with the object.
class ChildProgram
{
public:
    struct Options
    {
        std::vector<std::string> arguments;                            // after the program path
        std::map<std::string, std::optional<std::string>> environment; // nullopt removes one
        std::string outputFile;                                        // empty: /dev/null
        std::string errorFile; // standard error apart from the output; empty: with it
        bool pipeInput = false;
        std::optional<unsigned long> fileLimit; // most files the program may hold open
        // The folder the program sees as "/" (chroot), for a root of the test's own
        // (ThrowawayRoot.h): the program's path is looked up in it, the output files are
        // opened before, as the test names them.
        std::string root;

        // HOME set to `home`, and the user's folders (Documents, ...) following it rather
        // than a desktop's XDG_ settings.
        static Options inHome(const std::string& home);
    };

    ChildProgram(const std::string& path, const Options& options);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();

    // Writes one line to the program's standard input; false when it cannot.
    bool sendLine(const std::string& line);

    // SIGKILL and collect; true when it was running.
    bool kill();

    // SIGTERM, so the program can withdraw what it registered, and collect; SIGKILL when it
    // has not ended within the timeout. True when it was running.
    bool terminate(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Waits for the program to end; its wait status, or nothing when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    std::string output() const;

private:
    bool collect(bool wait);

    pid_t pid_ = -1;
    int input_ = -1;
    std::string outputFile_;
    std::optional<int> status_;
};
} // namespace testing_support
