#pragma once

#include <vector>

#include <asio.hpp>

#include "foundation/QVRBonjourBrowser.h"

// The addresses to try for a discovered system, in the table's order: the IPv4 endpoints of
// its record (IPv6 ones are traced and skipped: the clients connect over IPv4 only). Empty
// when the browser is missing or no longer lists the system.
std::vector<asio::ip::tcp::endpoint> discoveredIPv4Endpoints(IQVRBonjourBrowser* browser, const DeviceID& id,
                                                             const char* caller);
