/*
 * Reads the system's interface list into name and address pairs and answers lookups on such a
 * list. The two searches work on the list passed in and never query the system themselves, so
 * their answers are as old as that list. The display name conversion works on text alone and gives
 * the form of name the searches compare.
 */
#include "foundation/NetworkUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/Trace.h"

namespace
{
// The link-layer record of an adaptor: AF_LINK on BSD-style systems, AF_PACKET on Linux.
#if defined(AF_LINK)
constexpr int kLinkLayerFamily = AF_LINK;
#else
constexpr int kLinkLayerFamily = AF_PACKET;
#endif

const char* const kDisplayNameSeparator = " - ";
} // namespace

NetworkInterfaceList listNetworkInterfaces()
{
    NetworkInterfaceList list;
    ifaddrs* records = nullptr;
    if (getifaddrs(&records) == -1)
        return list;

    for (const ifaddrs* record = records; record != nullptr; record = record->ifa_next)
    {
        // getifaddrs may report an interface without an address; reading its family would
        // dereference null.
        if (record->ifa_addr == nullptr)
            continue;
        const int family = record->ifa_addr->sa_family;
        if (family != kLinkLayerFamily)
            TRACE(kPriority_Medium | kCategory_Network, "listNetworkInterfaces not AF_LINK");

        juce::IPAddress address;
        if (family == AF_INET)
        {
            char text[INET6_ADDRSTRLEN] = {};
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(record->ifa_addr);
            if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr)
                address = juce::IPAddress(juce::String(text));
        }
        list.emplace_back(record->ifa_name != nullptr ? record->ifa_name : "", address);
    }
    // The list holds its own copies of the names, so the records can go.
    freeifaddrs(records);
    return list;
}

std::string findNetworkAdaptorName(const NetworkInterfaceList& list, juce::IPAddress address)
{
    for (const auto& [name, entryAddress] : list)
        if (entryAddress == address)
            return name;
    return {};
}

bool networkAdaptorNameExists(const NetworkInterfaceList& list, std::string name)
{
    for (const auto& entry : list)
        if (entry.first == name)
            return true;
    return false;
}

std::string networkDisplayNameToAdaptorName(std::string displayName)
{
    // Splitting at the first '-' alone would cut names like "br-1a2b" or "veth-a".
    const auto separator = displayName.find(kDisplayNameSeparator);
    if (separator == std::string::npos)
        return displayName;
    // The first separator counts: "en0 - Wi-Fi - 5 GHz" gives "en0".
    return displayName.substr(0, separator);
}
