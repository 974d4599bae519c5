#include "testing/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support
{
namespace
{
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

ChildProgram::ChildProgram(const std::string& path, const Options& options) : outputFile_(options.outputFile)
{
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto environment = mergedEnvironment(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(pipeFds, O_CLOEXEC) == 0)
    {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        input_ = pipeFds[1];
    }
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = outputFile_.empty() ? std::string("/dev/null") : outputFile_;
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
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
