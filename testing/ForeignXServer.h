#pragma once

// Stands in for an X server on display :0 that belongs to someone else: it listens on the
// abstract socket "/tmp/.X11-unix/X0", which Xlib tries first for ":0", and counts who
// connects. Abstract sockets belong to the network namespace, so inside the private test
// network (scripts/netns-run.sh) it takes the place of a foreign X server without touching
// the machine's. Header only.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support
{
// A non-blocking socket listening where Xlib looks first for display :<number> (the abstract
// socket "/tmp/.X11-unix/X<number>"), or -1.
inline int listenAsXServer(int displayNumber)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(displayNumber);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ForeignXServer
{
public:
    ForeignXServer() : fd_(listenAsXServer(0)), listening_(fd_ >= 0) {}
    ~ForeignXServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ForeignXServer(const ForeignXServer&) = delete;
    ForeignXServer& operator=(const ForeignXServer&) = delete;

    bool listening() const { return listening_; }

    // Everyone who connected so far (each is turned away at once).
    int connections()
    {
        for (;;)
        {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0)
                return accepted_;
            ::close(peer);
            ++accepted_;
        }
    }

private:
    int fd_ = -1;
    bool listening_ = false;
    int accepted_ = 0;
};

// An X server on display :<number> that takes every connection and never answers (as one
// that has just reset may): a client's XOpenDisplay waits for the server's greeting for good.
// Listens on the abstract socket, which Xlib tries first; private to the test network too.
class SilentXServer
{
public:
    explicit SilentXServer(int displayNumber)
        : display_(":" + std::to_string(displayNumber)), fd_(listenAsXServer(displayNumber)),
          listening_(fd_ >= 0)
    {
    }
    ~SilentXServer()
    {
        for (const int peer : held_)
            ::close(peer);
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;

    bool listening() const { return listening_; }
    // The value of DISPLAY that reaches this server.
    const std::string& display() const { return display_; }

    // Everyone who connected so far (each is held, unanswered).
    int connections()
    {
        for (int peer = ::accept(fd_, nullptr, nullptr); peer >= 0; peer = ::accept(fd_, nullptr, nullptr))
            held_.push_back(peer);
        return static_cast<int>(held_.size());
    }

private:
    std::string display_;
    int fd_ = -1;
    bool listening_ = false;
    std::vector<int> held_;
};
} // namespace testing_support
