/*
 * Walks the system's interface list and sends through two short-lived sockets, one per address
 * family, which close themselves on every return path. Each list entry holds one address, so an
 * interface with three usable addresses can add three to the count.
 */
#include "foundation/LocalNetworkDatagram.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;

// Closes the descriptor with the scope; -1 holds nothing.
class ScopedSocket
{
public:
    // Setting close-on-exec in the call itself leaves no moment in which a program started by
    // another thread could inherit the descriptor.
    explicit ScopedSocket(int family)
    {
#ifdef SOCK_CLOEXEC
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
#else
        fd_ = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
#endif
    }
    ~ScopedSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    int get() const
    {
        return fd_;
    }

private:
    int fd_ = -1;
};

#ifdef MSG_DONTWAIT
// Applies to the single call: with a full send buffer, sendto fails at once and that datagram goes
// uncounted.
constexpr int kSendFlags = MSG_DONTWAIT;
#else
constexpr int kSendFlags = 0;
#endif
} // namespace

int sendLocalNetworkDatagram(uint16_t port)
{
    ScopedSocket v4(AF_INET);
    ScopedSocket v6(AF_INET6);
    if (v4.get() < 0 || v6.get() < 0)
    {
        TRACE(kBasic, "sendLocalNetworkDatagram - could not open the datagram sockets");
        return -1;
    }

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 0;

    // The array is two bytes with its terminator; the sends pass length 1.
    static const char kPayload[] = "!";
    int sent = 0;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An entry may have no address, so the null test must precede reading the family.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_BROADCAST) == 0)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET)
        {
            sockaddr_in destination;
            std::memcpy(&destination, entry->ifa_addr, sizeof(destination));
            // Network byte order: port 9 is stored as bytes 0, 9.
            destination.sin_port = htons(port);
            if (::sendto(v4.get(), kPayload, 1, kSendFlags, reinterpret_cast<const sockaddr*>(&destination),
                         sizeof(destination)) == 1)
                ++sent;
        }
        else if (family == AF_INET6)
        {
            // The entry carries the scope of a link-local address, so the datagram leaves
            // through that very interface.
            sockaddr_in6 destination;
            std::memcpy(&destination, entry->ifa_addr, sizeof(destination));
            destination.sin6_port = htons(port);
            if (::sendto(v6.get(), kPayload, 1, kSendFlags, reinterpret_cast<const sockaddr*>(&destination),
                         sizeof(destination)) == 1)
                ++sent;
        }
    }
    ::freeifaddrs(list);
    return sent;
}
