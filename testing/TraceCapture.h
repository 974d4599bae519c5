#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <juce_core/juce_core.h>
#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include "foundation/Trace.h"
#include "testing/TestSupport.h"

namespace testing_support
{
// Runs action in a forked child whose process-wide trace writes every line to a file, and
// returns that file's text. The child keeps the parent's singleton untouched, so other tests
// of the binary see the trace exactly as they left it.
inline std::string traceOf(const std::function<void()>& action)
{
    testing_support::TempDirectory dir;
    const std::string base = dir.get().getFullPathName().toStdString() + "/";
    // Plain "\n" endings: the configuration reader keeps a CR as part of the word.
    std::ofstream(base + "all.config") << "kCategory_Always@kPriority_Low\n";

    const pid_t pid = fork();
    if (pid == 0)
    {
        // A logger thread pool inherited from the parent has no threads in this process;
        // destroying it would join them forever, so the child keeps it alive.
        new std::shared_ptr<spdlog::details::thread_pool>(spdlog::thread_pool());
        Singleton<Trace>::getInstance()->initializeWithFile(base + "all.config", base + "trace.out");
        action();
        spdlog::shutdown();
        _exit(0);
    }
    if (pid < 0)
        return "<fork failed>";
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "<trace child timed out>";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<trace child failed: " +
               std::string(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status))) +
               ">";
    return juce::File(base + "trace.out").loadFileAsString().toStdString();
}
} // namespace testing_support
