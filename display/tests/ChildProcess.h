#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <spdlog/spdlog.h>

#include "foundation/Trace.h"
#include "testing/TestSupport.h"

namespace display_test
{
struct ChildResult
{
    bool passed = false;
    std::string trace; // every trace line the child wrote
};

// Runs body in a forked child and reports whether its assertions held (gtest prints the
// child's failures as they happen). Used for everything that grows the process-wide
// gradient list or turns the process-wide trace on, so the parent keeps both untouched.
inline ChildResult runInChild(const std::function<void()>& body, bool withTrace = false)
{
    testing_support::TempDirectory dir;
    const auto config = dir.file("all.config");
    const auto output = dir.file("trace.out");
    // Plain "\n": the trace configuration reader keeps a carriage return as part of the name.
    config.replaceWithText("kCategory_Always@kPriority_Low\n", false, false, "\n");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (withTrace)
            Singleton<Trace>::getInstance()->initializeWithFile(config.getFullPathName().toStdString(),
                                                                output.getFullPathName().toStdString());
        body();
        if (withTrace)
            spdlog::shutdown();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult result;
    result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (withTrace)
        result.trace = output.loadFileAsString().toStdString();
    return result;
}

inline int countOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}
} // namespace display_test
