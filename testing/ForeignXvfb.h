#pragma once

// A real X server on display :0 that belongs to someone else, for a program under test that
// was given no display (or, named in its DISPLAY, its own): unlike ForeignXServer, which turns
// every client away, it serves whoever joins, so a program that joined it keeps the connection
// and meets the server's end (end()).
// It logs every client that joins (Xvfb's audit log). Made to reset, it resets whenever its
// last client leaves, as the server xvfb-run starts does. Its socket file lives in a /tmp of
// its own (a mount namespace of its own), and its abstract socket, which Xlib tries first,
// belongs to the network namespace: inside the private test network (scripts/netns-run.sh) it
// stands in for a foreign :0 without touching the machine's. Stopped by its process id.

#include <memory>
#include <string>

#include <juce_core/juce_core.h>

#include "testing/ChildProgram.h"

namespace testing_support
{
class ForeignXvfb
{
public:
    enum class Reset
    {
        kNever,
        kWhenTheLastClientLeaves,
    };

    // The server's log goes into the folder (xvfb-on-0.txt).
    explicit ForeignXvfb(const juce::File& folder, Reset reset = Reset::kNever);
    ~ForeignXvfb();
    ForeignXvfb(const ForeignXvfb&) = delete;
    ForeignXvfb& operator=(const ForeignXvfb&) = delete;

    // True once the server listens on :0 (seen without joining it).
    bool serving() const { return serving_; }
    // The server's output, for a failure message.
    std::string output() const;
    // The clients that joined so far, and those of them that left again.
    struct Clients
    {
        int joined = 0;
        int left = 0;
        int connected() const { return joined - left; }
        // The clients numbered 1 that joined: each of the server's lives begins with one (a
        // reset numbers its clients from 1 again), and within one life only a client that
        // joins after the first has left is numbered 1 again.
        int generations = 0;
    };
    Clients clients() const;
    // Ends the server as its owner would: its clients' connections break.
    void end();

private:
    std::unique_ptr<ChildProgram> xvfb_;
    bool serving_ = false;
};
} // namespace testing_support
