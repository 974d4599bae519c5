/*
 * Splits dotted names into DNS labels, packs questions into one query packet and, outside macOS,
 * sends that packet to the IPv4 mDNS group on a chosen interface. The labels travel in a Question
 * to encodeQuery, whose packet goes to sendMulticastQuery. An empty packet is the encoder's
 * failure value and the sender refuses it, so the result can be passed straight on. No state is
 * kept between calls.
 */
#include "foundation/dnssd/MulticastQuestion.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dnssd
{
namespace
{
constexpr uint16_t kMdnsPort = 5353;
constexpr const char* kMdnsGroup = "224.0.0.251";
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxPacket = 512;

// DNS fields are big-endian, so the high byte goes first: type 33 becomes 0x00 0x21.
void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}
} // namespace

std::vector<std::string> labelsOf(const std::string& dotted)
{
    std::vector<std::string> labels;
    std::string label;
    for (const char c : dotted)
    {
        if (c != '.')
        {
            label += c;
            continue;
        }
        if (!label.empty())
            labels.push_back(label);
        label.clear();
    }
    // A name without a trailing dot still has its last label pending here; "studio-a.local" and
    // "studio-a.local." both give two labels.
    if (!label.empty())
        labels.push_back(label);
    return labels;
}

std::vector<uint8_t> encodeQuery(const std::vector<Question>& questions)
{
    std::vector<uint8_t> packet;
    put16(packet, 0); // id: 0 in Multicast DNS
    put16(packet, 0); // a standard query
    // The three zeros after this count are the answer, authority and additional sections.
    put16(packet, static_cast<uint16_t>(questions.size()));
    put16(packet, 0);
    put16(packet, 0);
    put16(packet, 0);
    for (const auto& question : questions)
    {
        if (question.labels.empty())
            return {};
        for (const auto& label : question.labels)
        {
            // An empty label would write a zero length and end the name early; above 63, the
            // length byte would run into the bits DNS uses for compression pointers.
            if (label.empty() || label.size() > kMaxLabel)
                return {};
            packet.push_back(static_cast<uint8_t>(label.size()));
            packet.insert(packet.end(), label.begin(), label.end());
        }
        packet.push_back(0);
        put16(packet, question.type);
        put16(packet, 1); // class IN, the multicast answer wanted
    }
    if (packet.size() > kMaxPacket)
        return {};
    return packet;
}

bool sendMulticastQuery(const std::vector<uint8_t>& packet, uint32_t interfaceIndex)
{
#if defined(__APPLE__)
    // The platform's daemon asks itself (see DaemonConnection::askOnNetwork).
    static_cast<void>(packet);
    static_cast<void>(interfaceIndex);
    return false;
#else
    if (packet.empty())
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // From the mDNS port: a question from any other is answered to its sender alone, and the
    // point is that the machine's own daemon hears the answer. The daemon binds it shared.
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(interfaceIndex);
    const unsigned char ttl = 255;
    const unsigned char loop = 0;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    inet_pton(AF_INET, kMdnsGroup, &group.sin_addr);
    // The chain stops at the first failure, so nothing leaves by the wrong interface or with the
    // wrong TTL. SO_REUSEADDR must precede bind, as the daemon already holds the port.
    const bool sent =
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0 &&
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
        ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&group),
                 sizeof group) == static_cast<ssize_t>(packet.size());
    ::close(fd);
    return sent;
#endif
}
} // namespace dnssd
