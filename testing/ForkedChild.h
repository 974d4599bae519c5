#pragma once

// The one way tests run code in a forked child of the test process: for everything that
// changes process-wide state (the trace singleton, the gradient list) or must be watched
// from outside. The child runs the body, its gtest failures are printed as they happen and
// decide its exit code; the parent waits with a time limit and never hangs on a stuck child.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include "foundation/Trace.h"
#include "testing/TestSupport.h"

namespace testing_support
{
struct ChildResult
{
    bool passed = false; // exited with 0: no assertion of the body failed
    std::string outcome; // "exit N", "signal N", "timed out" or "fork failed"
    std::string trace;   // every trace line the child wrote (withTrace only)
};

struct ChildOptions
{
    // The child switches the process-wide trace on at every priority, into a file whose
    // text comes back in ChildResult::trace.
    bool withTrace = false;
    std::chrono::milliseconds timeout{30000};
};

inline ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options = {})
{
    TempDirectory dir;
    const std::string config = dir.file("all.config").getFullPathName().toStdString();
    const std::string output = dir.file("trace.out").getFullPathName().toStdString();
    // Plain "\n" endings: the configuration reader keeps a CR as part of the word.
    std::ofstream(config) << "kCategory_Always@kPriority_Low\n";
    std::fflush(stdout);
    std::fflush(stderr);
    Singleton<Trace>::getInstance()->waitUntilWritten();

    ChildResult result;
    const pid_t pid = fork();
    if (pid == 0)
    {
#if defined(__linux__)
        // A child of a child killed on its time limit must not live on holding the test
        // runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (options.withTrace)
        {
            // The parent's logger and its thread pool have no threads in this process, and
            // may hold locks those threads held at the fork: destroying the pool would join
            // its threads forever, closing the logger's file could wait on a held lock. The
            // child keeps both alive and never uses them.
            new std::shared_ptr<spdlog::details::thread_pool>(spdlog::thread_pool());
            new std::shared_ptr<spdlog::logger>(spdlog::default_logger());
            // A test that captures trace lines in its own process has switched the parent's
            // trace on, and a trace that is on ignores a second initialisation: the child
            // starts from an off trace, so that its lines go to its own file.
            *Singleton<Trace>::getInstance() = Trace();
            Singleton<Trace>::getInstance()->initializeWithFile(config, output);
        }
        body();
        if (options.withTrace)
            spdlog::shutdown();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (pid < 0)
    {
        result.outcome = "fork failed";
        return result;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.outcome = "timed out";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.outcome = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status));
    if (options.withTrace)
        result.trace = juce::File(output).loadFileAsString().toStdString();
    return result;
}

inline ChildResult runInChild(const std::function<void()>& body, bool withTrace)
{
    ChildOptions options;
    options.withTrace = withTrace;
    return runInChild(body, options);
}

// The trace text the action writes in a child, or a "<trace child ...>" note when the child
// failed, so a test that looks for a line sees why it is missing.
inline std::string traceOf(const std::function<void()>& action)
{
    ChildOptions options;
    options.withTrace = true;
    const auto result = runInChild(action, options);
    if (!result.passed)
        return "<trace child failed: " + result.outcome + ">";
    return result.trace;
}

inline int countOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}
} // namespace testing_support
