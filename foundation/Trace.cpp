/*
 * Filters printf-style trace lines by category and priority and hands those that pass to an
 * asynchronous spdlog logger with a single writer thread. initializeWithFile() turns each accepted
 * "category @ priority" line of the configuration into an entry of filters_, builds the logger and
 * sets enabled_ last, so passes() refuses everything until then. From there a line goes from
 * writeTrace() through passes() and externalLoggerCallback() to spdlog's default logger, whose
 * queue the writer empties into the file. waitUntilWritten() sends a numbered mark down the same
 * queue and waits until TraceWriterMarks has counted it.
 */
#include "foundation/Trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>

#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include "foundation/FileReader.h"
#include "foundation/TraceOutputFile.h"

// Sees the writer thread's marks, which the file never gets: the writer handles lines in the
// order they were posted, so a mark handled means every line posted before it was written.
class TraceWriterMarks final : public spdlog::sinks::sink
{
public:
    static constexpr spdlog::level::level_enum kMarkLevel = spdlog::level::trace;

    // Numbers start at 1, and the atomic increment gives concurrent callers different ones.
    unsigned long long post() { return ++posted_; }

    void waitFor(unsigned long long mark, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a mark already handled returns at once. With
        // handled_ at 2, a wait for mark 3 ends when the next mark is counted; a timeout returns
        // in just the same way.
        handledChanged_.wait_for(lock, limit, [&] { return handled_ >= mark; });
    }

    void log(const spdlog::details::log_msg& message) override
    {
        // Ordinary trace lines reach this sink too, at critical level, and must not be counted.
        if (message.level != kMarkLevel)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++handled_;
        }
        handledChanged_.notify_all();
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::atomic<unsigned long long> posted_{0};
    std::mutex mutex_;
    std::condition_variable handledChanged_;
    unsigned long long handled_ = 0;
};

namespace
{
const std::pair<const char*, unsigned long long> kCategoryNames[] = {
    {"kCategory_Off", kCategory_Off},
    {"kCategory_Basic", kCategory_Basic},
    {"kCategory_Perf", kCategory_Perf},
    {"kCategory_Drawing", kCategory_Drawing},
    {"kCategory_Network", kCategory_Network},
    {"kCategory_Commands", kCategory_Commands},
    {"kCategory_Ball", kCategory_Ball},
    {"kCategory_MeterDrawing", kCategory_MeterDrawing},
    {"kCategory_FPS", kCategory_FPS},
    {"kCategory_MessageProcessing", kCategory_MessageProcessing},
    {"kCategory_LatencyCheck", kCategory_LatencyCheck},
    {"kCategory_MeterMeasurements", kCategory_MeterMeasurements},
    {"kCategory_Configuration", kCategory_Configuration},
    {"kCategory_TI", kCategory_TI},
    {"kCategory_Dante", kCategory_Dante},
    {"kCategory_UI", kCategory_UI},
    {"kCategory_ValueTree", kCategory_ValueTree},
    {"kCategory_Scripting", kCategory_Scripting},
    {"kCategory_UniverseView", kCategory_UniverseView},
    {"kCategory_MeterScaling", kCategory_MeterScaling},
    {"kCategory_MTC", kCategory_MTC},
    {"kCategory_Always", kCategory_Always},
};

const std::pair<const char*, unsigned long long> kPriorityNames[] = {
    {"kPriority_Off", kPriority_Off},       {"kPriority_Low", kPriority_Low},
    {"kPriority_Medium", kPriority_Medium}, {"kPriority_High", kPriority_High},
    {"kPriority_Always", kPriority_Always},
};

// Matches exactly, case included. An unknown name gives 0, the value of kCategory_Off and
// kPriority_Off, so the caller drops a misspelt line just as it drops one switched off.
template <size_t N>
unsigned long long lookUp(const std::pair<const char*, unsigned long long> (&table)[N],
                          const std::string& name)
{
    for (const auto& entry : table)
        if (name == entry.first)
            return entry.second;
    return 0;
}

// Leading and trailing spaces go, runs of spaces become one; tabs and CRs stay.
// (Written out rather than with std::regex, which also trips GCC's uninitialised-use
// warning in sanitizer builds.)
std::string trimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    std::string trimmed;
    trimmed.reserve(last - first + 1);
    // The first character copied is not a space, so back() is never called on an empty string. "
    // a   b " has first 2 and last 6 and becomes "a b".
    for (auto i = first; i <= last; ++i)
        if (text[i] != ' ' || trimmed.back() != ' ')
            trimmed += text[i];
    return trimmed;
}
} // namespace

Trace::~Trace() = default;

bool Trace::passes(unsigned long long word) const
{
    if (!enabled_)
        return false;
    const unsigned long long priority = word & kPriorityMask;
    // A word without priority bits is refused even under a global threshold of kPriority_Always.
    if (priority == 0)
        return false;
    // The threshold has no category bits, so comparing whole words compares priorities: High with
    // Network is 0x3000000000000004, above Medium's 0x2000000000000000. kPriority_Always needs its
    // own test here and below, because as the largest value it would otherwise shut out High.
    if (hasGlobalThreshold_ && (globalThreshold_ == kPriority_Always || word >= globalThreshold_))
        return true;
    const unsigned long long category = word & kCategoryMask;
    // One category may have several entries; a priority too low for one of them can still pass
    // another.
    for (const auto entry : filters_)
    {
        if ((entry & kCategoryMask) != category)
            continue;
        const unsigned long long entryPriority = entry & kPriorityMask;
        if (entryPriority == kPriority_Always || priority >= entryPriority)
            return true;
    }
    return false;
}

void Trace::writeTrace(unsigned long long word, const char* format, ...) const
{
    if (!passes(word) || outputCallback_ == nullptr)
        return;

    char buffer[kLineBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    // Longer output is cut to 2047 characters plus the terminator.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    outputCallback_(buffer);
}

void Trace::initializeWithFile(const std::string& configFile, const std::string& outputFile)
{
    if (enabled_)
        return;

    // Read through the bounded line reader: only a regular file (a folder reads as nothing, a
    // FIFO or device would block), one line at a time, so that a huge file costs no memory.
    const auto file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(configFile.c_str()));
    qvr::LinesRead read;
    const auto result = qvr::readFileLines(
        file,
        [this](std::string_view text)
        {
            const std::string line = trimSpaces(std::string(text));
            if (line.empty() || line[0] == '#')
                return;
            const auto at = line.find('@');
            if (at == std::string::npos)
                return;
            // "kCategory_Network @ kPriority_High" gives 4 and 0x3000000000000000, stored together
            // as 0x3000000000000004. Nothing after the '@' looks up as 0 and drops the line.
            const unsigned long long category = lookUp(kCategoryNames, trimSpaces(line.substr(0, at)));
            const unsigned long long priority = lookUp(kPriorityNames, trimSpaces(line.substr(at + 1)));
            if (priority == kPriority_Off || category == kCategory_Off)
                return;
            const unsigned long long entry = category | priority;
            if (std::find(filters_.begin(), filters_.end(), entry) != filters_.end())
                return;
            if (category == kCategory_Always)
            {
                // A later kCategory_Always line with another priority replaces the threshold; a
                // repeated one was already skipped above.
                hasGlobalThreshold_ = true;
                globalThreshold_ = priority;
            }
            filters_.push_back(entry);
            std::cout << line << "\n";
        },
        &read);
    if (result.failed())
        return;
    if (read.cut)
        std::cerr << "Trace: only the first " << qvr::kMaxFileBytes / (1024 * 1024) << " MB of " << configFile
                  << " were read\n";

    const std::string path = outputFile.empty() ? std::string("default.log") : outputFile;
    auto output = qvr::openTraceOutput(path);
    if (output.problem == qvr::TraceOutput::Problem::notAFile)
    {
        // Nothing was opened for writing: the process runs on without its trace.
        std::cerr << "Trace: " << output.message << "; tracing is off\n";
        return;
    }
    outputCallback_ = &Trace::externalLoggerCallback;
    // spdlog throws when a logger is created under a name that is still registered, so an earlier
    // one has to go first.
    spdlog::drop("async_logger");
    logger_.reset();
    if (output.problem == qvr::TraceOutput::Problem::cannotOpen)
        throw spdlog::spdlog_ex(output.message);
    // A single thread keeps lines and marks in posting order, which waitUntilWritten() relies on.
    // The "nb" logger overwrites the oldest queued message when the queue is full, so a tracing
    // thread is not held up by a slow disk.
    spdlog::init_thread_pool(32768, 1);
    logger_ = spdlog::create_async_nb<qvr::TraceFileSink>("async_logger", output.file);
    logger_->sinks().front()->set_level(spdlog::level::debug); // the marks are not lines
    marks_ = std::make_shared<TraceWriterMarks>();
    logger_->sinks().push_back(marks_);
    // A new logger starts at info level and would discard the marks before they were queued.
    logger_->set_level(TraceWriterMarks::kMarkLevel);
    spdlog::set_pattern("[%H:%M:%S.%eZ] %v", spdlog::pattern_time_type::utc);
    spdlog::set_default_logger(logger_);
    spdlog::flush_on(spdlog::level::critical);
    enabled_ = true;
}

void Trace::waitUntilWritten() const
{
    if (!enabled_ || logger_ == nullptr || marks_ == nullptr)
        return;
    // The number is taken before the mark is queued, so the wait has a definite count to reach.
    const auto mark = marks_->post();
    logger_->log(TraceWriterMarks::kMarkLevel, "");
    marks_->waitFor(mark, std::chrono::seconds(2));
}

void Trace::externalLoggerCallback(const char* text)
{
    // The text goes in as an argument, so braces in it are not read as a format. Critical level
    // also meets the flush_on() setting, which has the writer flush after the line.
    spdlog::critical("{}", text);
}
