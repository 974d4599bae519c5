#pragma once

#include <memory>
#include <string>

#include "bridge/audiodevice/tests/JackTestLock.h"
#include "testing/ChildProgram.h"

namespace testing_support
{
// A JACK server of the test's own (dummy backend: no sound card needed), with a name of
// its own so that tests running side by side never meet. The constructor waits until
// clients can connect (polling the server, no fixed sleep) and makes it the default
// server of this process, which is the one JUCE's JACK device type opens. The server is
// stopped by its process id when the object goes.
//
// JACK keeps a registry of servers in /dev/shm; scripts/netns-run.sh gives every test run
// a private /dev/shm, so servers that a crashed test leaves behind do not pile up there.
class JackTestServer
{
public:
    struct Options
    {
        int sampleRate = 48000;
        int period = 256;
        int captures = 8;
        int playbacks = 8;
    };

    JackTestServer();
    explicit JackTestServer(const Options& options);
    ~JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // True once the server accepts clients.
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    const Options& options() const { return options_; }
    // The server's own output, for failure messages.
    std::string output() const;

    // Stops the server (SIGTERM, then SIGKILL if it lingers) and waits for it.
    void stop();
    // Ends the server with the signal, as a crash or a user would, and waits for it; false
    // when it did not end within 5 s.
    bool kill(int signal);
    // Sends the server a signal and returns at once (SIGSTOP: a server that takes
    // connections and answers none; SIGCONT lets it go on).
    void send(int signal);
    // Starts the server again under the same name and options (after stop or kill); true
    // once it accepts clients.
    bool restart();

private:
    void start();

    JackTestLock lock_; // first in, last out: the server is gone before the lock is released
    Options options_;
    std::string name_;
    std::string logPath_;
    std::unique_ptr<ChildProgram> process_;
    bool ready_ = false;
};
} // namespace testing_support
