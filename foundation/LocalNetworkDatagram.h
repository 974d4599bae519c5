#pragma once

#include <cstdint>

// The local-network wake-up: one UDP datagram of the single byte "!" to the given port of
// every address (IPv4 and IPv6) of every interface that can broadcast. Loopback and
// point-to-point interfaces are left alone. Sends never block, and errors of the interface
// list or of a send are ignored. Returns the number of datagrams the system accepted (-1
// when the two sockets could not both be opened, in which case nothing is sent).
int sendLocalNetworkDatagram(uint16_t port = 9);
