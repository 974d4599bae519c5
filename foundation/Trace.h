#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Singleton.h"

namespace spdlog
{
class logger;
}
class TraceWriterMarks;

// Trace word: the top 4 bits are the priority, the low 60 bits the category.
// Categories are plain numbers compared whole, not bit sets.
enum TraceCategory : unsigned long long
{
    kCategory_Off = 0,
    kCategory_Basic = 1,
    kCategory_Perf = 2,
    kCategory_Drawing = 3,
    kCategory_Network = 4,
    kCategory_Commands = 5,
    kCategory_Ball = 6,
    kCategory_MeterDrawing = 7,
    kCategory_FPS = 8,
    kCategory_MessageProcessing = 9,
    kCategory_LatencyCheck = 10,
    kCategory_MeterMeasurements = 11,
    kCategory_Configuration = 12,
    kCategory_TI = 13,
    kCategory_Dante = 14,
    kCategory_UI = 15,
    kCategory_ValueTree = 16,
    kCategory_Scripting = 17,
    kCategory_UniverseView = 18,
    kCategory_MeterScaling = 19,
    kCategory_MTC = 20,
    kCategory_Always = 0x0FFFFFFFFFFFFFFFULL,
};

enum TracePriority : unsigned long long
{
    kPriority_Off = 0,
    kPriority_Low = 0x1000000000000000ULL,
    kPriority_Medium = 0x2000000000000000ULL,
    kPriority_High = 0x3000000000000000ULL,
    kPriority_Always = 0x4000000000000000ULL,
};

// The process-wide trace log. Off until initializeWithFile() has read a configuration
// file; a filtered-out call costs a few compares and never allocates or locks, so it
// may stay in real-time code.
class Trace
{
public:
    static constexpr unsigned long long kPriorityMask = 0xF000000000000000ULL;
    static constexpr unsigned long long kCategoryMask = 0x0FFFFFFFFFFFFFFFULL;
    static constexpr size_t kLineBufferSize = 2048;

    Trace() = default;
    ~Trace();

    void writeTrace(unsigned long long word, const char* format, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // Reads the configuration file into the filters and starts the asynchronous file
    // logger. Does nothing when the trace is already on, and leaves it off when the
    // configuration file cannot be read. An output path that is no regular file (a FIFO,
    // device, socket or folder, or a link to one) is left unopened and said so on standard
    // error; the trace stays off. Throws spdlog::spdlog_ex when a file there cannot be
    // opened or made; the trace then stays off too.
    void initializeWithFile(const std::string& configFile, const std::string& outputFile);

    static void externalLoggerCallback(const char* text);

    // Returns once the writer thread has handled every line traced before the call (at most
    // after two seconds). A process forks only after this: a lock the writer holds inside the
    // C library at the fork (the time-zone lock of the stamp, say) stays held in the child.
    void waitUntilWritten() const;

    bool isEnabled() const
    {
        return enabled_;
    }
    const std::vector<unsigned long long>& getFilters() const
    {
        return filters_;
    }

    // True when a line with this word would be written.
    bool passes(unsigned long long word) const;

private:
    bool enabled_ = false;
    bool hasGlobalThreshold_ = false;
    unsigned long long globalThreshold_ = 0;
    std::vector<unsigned long long> filters_;
    void (*outputCallback_)(const char*) = nullptr;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<TraceWriterMarks> marks_;
};

// Convenience for call sites: TRACE(kPriority_High | kCategory_Network, "Client::send - %d", n)
#define TRACE(word, ...) Singleton<Trace>::getInstance()->writeTrace((word), __VA_ARGS__)
