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

namespace testing_support
{
class ForeignXServer
{
public:
    ForeignXServer()
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X0";
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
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
} // namespace testing_support
