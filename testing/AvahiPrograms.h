#pragma once

// Runs the avahi command-line clients (avahi-utils) from tests in the private test network:
// publishing a service by hand and reading what the daemon knows.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/ChildProgram.h"

namespace dnssd_test
{
inline bool haveProgram(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// An avahi client program started with its arguments (the first is the program, looked up in
// PATH) and ended with SIGTERM, so it withdraws what it published, when this goes.
class ChildProgram
{
public:
    explicit ChildProgram(const std::vector<std::string>& args)
        : program_(args.front(), options(args))
    {
    }
    ~ChildProgram() { stop(); }

    bool started() const { return program_.started(); }
    void stop() { program_.terminate(); }

private:
    static testing_support::ChildProgram::Options options(const std::vector<std::string>& args)
    {
        testing_support::ChildProgram::Options out;
        out.arguments.assign(args.begin() + 1, args.end());
        return out;
    }

    testing_support::ChildProgram program_;
};

// Standard output of a shell command line.
inline std::string outputOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}
} // namespace dnssd_test
