#pragma once

// A connection of the plug-in's own to the X server its host gave, made before the framework
// opens its own, with a bounded wait for the server's answer.
//
// An X server started without "-noreset" (xvfb-run starts Xvfb so) resets when its last client
// leaves. A plug-in whose instance is a display's only client (a validator's first tests, a
// small LV2 host) closes the framework's connection with its last instance and opens one with
// the next: that connection meets a server in its reset, which refuses it or takes it and
// never answers, and Xlib waits for the answer for good. Held from the first instance until
// the library is unloaded, the anchor keeps the server from resetting between instances, and
// made with a time limit, it tells whether the server answers before the framework waits on it.
//
// The anchor speaks only the connection set-up (with the user's cookie, if any), asks nothing
// and reads nothing after it: the server sends a client that asks nothing nothing. Only local
// displays (":N", "unix:N") are anchored. Linux only; elsewhere there is no such server.

#include <chrono>
#include <mutex>
#include <string>

namespace host_display
{
class DisplayAnchor
{
public:
    enum class Answer
    {
        kAnswered,  // the server greeted the anchor, which now holds a connection to it
        kRefusedUs, // the server answered and refused the anchor (its access control)
        kNoServer,  // nothing listens for the display
        kNotLocal,  // a display the anchor does not reach (another host, a path of its own)
        kNoAnswer,  // the server took the anchor's connections and did not answer in time
    };

    DisplayAnchor() = default;
    ~DisplayAnchor();
    DisplayAnchor(const DisplayAnchor&) = delete;
    DisplayAnchor& operator=(const DisplayAnchor&) = delete;

    // Holds a connection to the display named: the one held already while the server keeps
    // it, else a new one, tried again while the server refuses or keeps silent (a reset ends)
    // for no longer than the time given. Any thread.
    Answer hold(const std::string& displayName, std::chrono::milliseconds patience);

    // Closes the connection held, if any.
    void release();

    static const char* describe(Answer answer);

private:
    bool heldConnectionLives() const;
    void closeHeld();

    std::mutex lock_;
    int fd_ = -1;
    std::string heldName_;
};
} // namespace host_display
