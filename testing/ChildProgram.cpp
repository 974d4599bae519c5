/*
 * Starts another program with fork and exec and follows it to its end. The constructor prepares
 * arguments, environment and streams, and the later methods work on pid_, input_ and status_. The
 * exit status is reaped in collect alone, and running, kill, terminate and waitForExit all go
 * through it. Once status_ is set no signal is sent any more, so a process id the system has
 * reused is not hit.
 */
#include "testing/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

extern char** environ;

namespace testing_support
{
namespace
{
// A change with a value replaces or adds a variable, and one without a value removes it. With HOME
// set to "/tmp/h" and XDG_DATA_HOME empty, the result has one HOME entry and no XDG_DATA_HOME.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (changes.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}
} // namespace

ChildProgram::Options ChildProgram::Options::inHome(const std::string& home)
{
    Options options;
    options.environment["HOME"] = home;
    // The inherited XDG_ variables name directories that take precedence over those under HOME, so
    // they would lead the program back out of the given home.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        if (entry.rfind("XDG_", 0) == 0)
            options.environment[entry.substr(0, entry.find('='))] = std::nullopt;
    }
    return options;
}

ChildProgram::ChildProgram(const std::string& path, const Options& options) : outputFile_(options.outputFile)
{
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // The pointers refer into the strings of `arguments`, which must stay unchanged until exec.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto environment = mergedEnvironment(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the write end out of the started program, which would otherwise hold its
    // own input open and never see its end.
    int pipeFds[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(pipeFds, O_CLOEXEC) == 0)
        input_ = pipeFds[1];
    const std::string output = outputFile_.empty() ? std::string("/dev/null") : outputFile_;
    const std::string errors = options.errorFile;
    const bool searchPath = path.find('/') == std::string::npos;
    const std::string root = options.root;
    std::optional<rlimit> limit;
    if (options.fileLimit)
        limit = rlimit{static_cast<rlim_t>(*options.fileLimit), static_cast<rlim_t>(*options.fileLimit)};

    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls, since other threads may hold the allocator's lock.
    pid_ = ::fork();
    if (pid_ == 0)
    {
        const int in = pipeFds[0] >= 0 ? pipeFds[0] : ::open("/dev/null", O_RDONLY);
        if (in >= 0 && in != 0)
        {
            ::dup2(in, 0);
            ::close(in);
        }
        // Both streams share one open file and its offset, so neither overwrites the other's text.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0)
        {
            ::dup2(out, 1);
            ::dup2(out, 2);
            // A descriptor that already is 1 or 2 is the stream itself and must stay open.
            if (out > 2)
                ::close(out);
        }
        if (!errors.empty())
        {
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
            {
                ::dup2(err, 2);
                if (err > 2)
                    ::close(err);
            }
        }
        if (limit)
            ::setrlimit(RLIMIT_NOFILE, &*limit);
        // This follows the opening of the output files, so their paths count from the old root,
        // while the program's path counts from the new one.
        if (!root.empty() && (::chroot(root.c_str()) != 0 || ::chdir("/") != 0))
            ::_exit(126);
        if (searchPath)
            ::execvpe(path.c_str(), argv.data(), envp.data());
        else
            ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // With the parent's read end closed, writing to an ended program fails instead of filling the
    // pipe.
    if (pipeFds[0] >= 0)
        ::close(pipeFds[0]);
    if (pid_ <= 0 && input_ >= 0)
    {
        ::close(input_);
        input_ = -1;
    }
}

ChildProgram::~ChildProgram()
{
    kill();
    if (input_ >= 0)
        ::close(input_);
}

// True means nothing is left to wait for, also when fork failed; false without `wait` normally
// means still running.
bool ChildProgram::collect(bool wait)
{
    if (status_ || pid_ <= 0)
        return true;
    int status = 0;
    pid_t result = 0;
    do
        result = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result != pid_)
        return false;
    status_ = status;
    return true;
}

bool ChildProgram::running()
{
    return pid_ > 0 && !collect(false);
}

bool ChildProgram::sendLine(const std::string& line)
{
    if (input_ < 0 || !running())
        return false;
    // A program that ends between the check and the write must not end the test with it.
    static const bool sigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipeIgnored;
    const std::string text = line + "\n";
    size_t written = 0;
    // A write can take only part of the line, so the rest is sent from where it stopped.
    while (written < text.size())
    {
        const auto n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool ChildProgram::kill()
{
    if (!running())
        return false;
    ::kill(pid_, SIGKILL);
    collect(true);
    return true;
}

// True says the program was still running at the call, even if it took SIGKILL to end it.
bool ChildProgram::terminate(std::chrono::milliseconds timeout)
{
    if (!running())
        return false;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(timeout))
        kill();
    return true;
}

// Gives the raw wait status, not the exit code: exit code 3 arrives as 768, death by SIGKILL as 9.
// Empty when the time ran out.
std::optional<int> ChildProgram::waitForExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
}

std::string ChildProgram::output() const
{
    if (outputFile_.empty())
        return {};
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace testing_support
