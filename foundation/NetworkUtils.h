#pragma once

#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

// One element per address record of the system's interface list: the adaptor name and
// the record's IPv4 address, or 0.0.0.0 for link-layer, IPv6 and other records. An
// adaptor therefore appears once per record, in the system's order.
using NetworkInterfaceList = std::vector<std::pair<std::string, juce::IPAddress>>;

// Empty when the system cannot list its interfaces.
NetworkInterfaceList listNetworkInterfaces();

// The first adaptor, in list order, that carries the address; empty when none does.
std::string findNetworkAdaptorName(const NetworkInterfaceList& list, juce::IPAddress address);

// Exact, case-sensitive match; also true for an adaptor without an IPv4 address.
bool networkAdaptorNameExists(const NetworkInterfaceList& list, std::string name);

// Display texts read "<adaptor> - <more>"; gives the adaptor name, or the whole text
// when it has no " - ". Adaptor names may contain '-' themselves ("br-1a2b").
std::string networkDisplayNameToAdaptorName(std::string displayName);
