/*
 * Opens the trace file for appending without blocking on or writing to anything but a regular
 * file, and supplies the spdlog sink that writes to it. openTraceOutput() checks the path, opens
 * it, checks the open descriptor again and only then wraps it in a FILE. Failures come back as a
 * Problem with a message and a null file; a good file passes to TraceFileSink, which closes it.
 */
#include "foundation/TraceOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <juce_core/juce_core.h>

#include "foundation/FileErrors.h"
#include "foundation/FileLinks.h"

namespace qvr
{
namespace
{
TraceOutput failed(TraceOutput::Problem problem, const juce::String& message)
{
    TraceOutput output;
    output.problem = problem;
    output.message = message.toStdString();
    return output;
}

TraceOutput notAFile(const juce::File& file, unsigned int mode)
{
    return failed(TraceOutput::Problem::notAFile,
                  "The file " + file.getFullPathName() + " " + describeFileKind(mode));
}

TraceOutput cannotOpen(const juce::File& file, int errorNumber)
{
    return failed(TraceOutput::Problem::cannotOpen,
                  "The file " + file.getFullPathName() +
                      " can't be opened: " + describeFileError(errorNumber));
}
} // namespace

TraceOutput openTraceOutput(const std::string& path)
{
    const auto file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    const auto fullPath = file.getFullPathName();

    // Looked at before it is opened: opening a device can do things of its own, and a FIFO
    // without a reader blocks the open.
    struct stat info = {};
    // lstat looks at a link itself rather than its target, so links get their own check. When it
    // fails, as for a path not there yet, the parent folder is made before the open creates the
    // file.
    if (::lstat(fullPath.toRawUTF8(), &info) == 0)
    {
        if (S_ISLNK(info.st_mode))
        {
            const auto linked = checkLinkLeadsToAFile(file);
            if (linked.failed())
                return failed(TraceOutput::Problem::notAFile, linked.getErrorMessage());
        }
        else if (!S_ISREG(info.st_mode))
            return notAFile(file, static_cast<unsigned int>(info.st_mode));
    }
    else if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return failed(TraceOutput::Problem::cannotOpen, "The folder " +
                                                            file.getParentDirectory().getFullPathName() +
                                                            " can't be made: " + made.getErrorMessage());

    // Non-blocking, and looked at again once open: the path may have been replaced in between.
    const int fd =
        ::open(fullPath.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return cannotOpen(file, errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return notAFile(file, static_cast<unsigned int>(info.st_mode));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is back in blocking mode here: O_NONBLOCK was needed only for the open.
    TraceOutput output;
    output.file = ::fdopen(fd, "a");
    if (output.file == nullptr)
    {
        // Saved first because close() may change errno. A failed fdopen() has not taken over the
        // descriptor, so it is closed by hand.
        const int error = errno;
        ::close(fd);
        return cannotOpen(file, error);
    }
    return output;
}

TraceFileSink::~TraceFileSink()
{
    // Writes out what is still buffered and closes the descriptor beneath as well.
    std::fclose(file_);
}

// base_sink calls this and flush_() with its mutex held, so neither locks again.
void TraceFileSink::sink_it_(const spdlog::details::log_msg& message)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // A line the disk has no room for is lost; the writer thread goes on.
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
}

void TraceFileSink::flush_()
{
    std::fflush(file_);
}
} // namespace qvr
