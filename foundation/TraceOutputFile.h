#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

// The trace output is a file in the user's Documents folder that anything may stand in place
// of. It is appended to only when it is a regular file (or a link to one): a FIFO there would
// block the opening thread (in a plug-in, the host's) until something reads it, and a device
// would take the lines. Anything else is refused before it is opened for writing.
namespace qvr
{
struct TraceOutput
{
    enum class Problem
    {
        none,
        notAFile,   // a folder, FIFO, device or socket there, or a link to one: left as it is
        cannotOpen, // a regular file (or none yet) that cannot be opened or made
    };
    std::FILE* file = nullptr; // open for appending when problem is none
    Problem problem = Problem::none;
    std::string message; // in plain words, naming the path
};

// Opens `path` for appending, creating the file and missing parent folders, as the trace
// always did; relative paths are taken from the current directory.
TraceOutput openTraceOutput(const std::string& path);

// Writes formatted lines into a file opened by openTraceOutput, which it closes at the end.
class TraceFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit TraceFileSink(std::FILE* file) : file_(file) {}
    ~TraceFileSink() override;
    TraceFileSink(const TraceFileSink&) = delete;
    TraceFileSink& operator=(const TraceFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    std::FILE* file_;
};
} // namespace qvr
