/*
 * Runs jackd as a child process on the dummy driver and tracks whether clients can reach it. The
 * constructor and restart() share start(), which launches the child, probes it with short-lived
 * clients and, once one connects, publishes the name in JACK_DEFAULT_SERVER. The name and log path
 * are fixed at construction, so a restarted server is found under the same name.
 */
#include "bridge/audiodevice/tests/JackTestServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <jack/jack.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

namespace testing_support
{
namespace
{
void silentJackMessage(const char*) {}

// The process id separates parallel test processes and the counter separates servers within one:
// process 4321 gets tessel_test_4321_0, then tessel_test_4321_1.
std::string uniqueServerName()
{
    static std::atomic<int> counter{0};
    return "tessel_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Whether a client can connect to the named server right now.
bool serverAccepts(const std::string& name)
{
    // JackNoStartServer makes the probe fail instead of launching a server itself, so success
    // means the named server is really up.
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open("tessel_probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, name.c_str());
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}
} // namespace

JackTestServer::JackTestServer() : JackTestServer(Options{}) {}

JackTestServer::JackTestServer(const Options& options) : options_(options), name_(uniqueServerName())
{
    // Failed probes while the server starts would fill the test output.
    jack_set_error_function(silentJackMessage);
    jack_set_info_function(silentJackMessage);

    const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    logPath_ = dir.getChildFile(juce::String(name_) + ".log").getFullPathName().toStdString();
    start();
}

void JackTestServer::start()
{
    ready_ = false;
    const Options& options = options_;
    ChildProgram::Options program;
    program.outputFile = logPath_;
    // The length of one period: 256 frames at 48000 Hz give 5333 microseconds. Multiplying first
    // keeps the precision, and the product fits a 32-bit int for periods up to 2147.
    const int waitMicroseconds = 1000000 * options.period / options.sampleRate;
    // A generous client timeout: on a busy machine (sanitizer builds, parallel tests) a
    // client's first cycles can take far longer than JACK's default half second, and the
    // server would then throw the client out.
    program.arguments = {"--no-realtime",
                         "--name",
                         name_,
                         "--timeout",
                         "10000",
                         "--port-max",
                         "96",
                         "-d",
                         "dummy",
                         "--rate",
                         std::to_string(options.sampleRate),
                         "--period",
                         std::to_string(options.period),
                         "--wait",
                         std::to_string(waitMicroseconds),
                         "--capture",
                         std::to_string(options.captures),
                         "--playback",
                         std::to_string(options.playbacks)};
    process_ = std::make_unique<ChildProgram>("/usr/bin/jackd", program);
    if (!process_->started())
        return;

    // Polling ends at the first successful probe, after 20 seconds, or as soon as the child exits,
    // so a jackd that fails at launch does not cost the full wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && process_->running())
    {
        if (serverAccepts(name_))
        {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ready_)
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackTestServer::~JackTestServer()
{
    stop();
    // The child object goes before the log file it was given for its output is deleted.
    process_.reset();
    juce::File(juce::String(logPath_)).deleteFile();
}

std::string JackTestServer::output() const
{
    return process_ != nullptr ? process_->output() : std::string("<not started>");
}

// A server that is not running counts as ended, so the result is true. A signal that does not end
// it, such as SIGSTOP, gives false after the 5 second wait.
bool JackTestServer::kill(int signal)
{
    if (process_ == nullptr || !process_->running())
        return true;
    ::kill(process_->pid(), signal);
    ready_ = false;
    return process_->waitForExit(std::chrono::seconds(5)).has_value();
}

void JackTestServer::send(int signal)
{
    // Checking that the child still runs avoids signalling a process id that is no longer the
    // server's.
    if (process_ != nullptr && process_->running())
        ::kill(process_->pid(), signal);
}

bool JackTestServer::restart()
{
    stop();
    process_.reset();
    start();
    return ready_;
}

void JackTestServer::stop()
{
    if (process_ == nullptr || !process_->running())
        return;
    ::kill(process_->pid(), SIGTERM);
    // A server halted by SIGSTOP does not act on SIGTERM until it is continued, so it reaches this
    // forced kill after 5 seconds.
    if (!process_->waitForExit(std::chrono::seconds(5)))
        process_->kill();
    ready_ = false;
}
} // namespace testing_support
