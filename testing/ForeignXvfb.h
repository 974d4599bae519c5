#pragma once

// A real X server on display :0 that belongs to someone else, for a program under test that
// was given no display: unlike ForeignXServer, which turns every client away, it serves whoever
// joins, so a program that joined it keeps the connection and meets the server's end (end()).
// It logs every client that joins (Xvfb's audit log). Its socket file lives in a /tmp of its
// own (a mount namespace of its own), and its abstract socket, which Xlib tries first, belongs
// to the network namespace: inside the private test network (scripts/netns-run.sh) it stands
// in for a foreign :0 without touching the machine's. Stopped by its process id.

#include <memory>
#include <string>

#include <juce_core/juce_core.h>

#include "testing/ChildProgram.h"

namespace testing_support
{
class ForeignXvfb
{
public:
    // The server's log goes into the folder (xvfb-on-0.txt).
    explicit ForeignXvfb(const juce::File& folder);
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
    };
    Clients clients() const;
    // Ends the server as its owner would: its clients' connections break.
    void end();

private:
    std::unique_ptr<ChildProgram> xvfb_;
    bool serving_ = false;
};
} // namespace testing_support
