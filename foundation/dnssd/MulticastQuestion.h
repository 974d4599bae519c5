#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dnssd
{
// A Multicast DNS question: a name (its labels) and a record type, class IN.
struct Question
{
    std::vector<std::string> labels;
    uint16_t type = 0;
};

constexpr uint16_t kRecordTypeA = 1;
constexpr uint16_t kRecordTypePtr = 12;
constexpr uint16_t kRecordTypeSrv = 33;

// The labels of a dotted name as the daemon gives it ("studio-a.local.", "_TesselMeter._tcp.").
std::vector<std::string> labelsOf(const std::string& dotted);

// One query packet with the questions (multicast answers wanted, no known answers); empty when
// a name does not fit a label's 63 bytes or the packet its 512.
std::vector<uint8_t> encodeQuery(const std::vector<Question>& questions);

// Sends a query packet from the Multicast DNS port to the IPv4 group on the interface (its
// index), as a daemon would: the answers are multicast too, so every daemon there (the one
// this machine runs included) takes them into its cache. False when it could not be sent.
bool sendMulticastQuery(const std::vector<uint8_t>& packet, uint32_t interfaceIndex);
} // namespace dnssd
