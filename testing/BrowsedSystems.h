#pragma once

// Finding a test's own plug-in system among those DNS-SD lists: by its identity (the DeviceID
// in its TXT record), never by a name, type or "the first one" that other tests' systems (or
// one an ended test left listed for a moment) share.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "foundation/QVRBonjourBrowser.h"
#include "testing/TestSupport.h"

namespace testing_support
{
// The identity a plug-in system (a host program started with this home folder) stored in its
// settings file ("~/.Tessel-Meter/Tessel-Meter.settings"); null until it has.
inline DeviceID deviceIDInHome(const juce::File& home)
{
    if (auto xml = juce::parseXML(home.getChildFile(".Tessel-Meter/Tessel-Meter.settings")))
        if (auto* value = xml->getChildByAttribute("name", "DeviceID"))
            return DeviceID::fromString(value->getStringAttribute("val").toStdString());
    return {};
}

// The name the system with this id advertises on a running browse; empty while it is not
// listed.
inline std::string advertisedName(QVRBonjourBrowser& browser, const DeviceID& id)
{
    const auto devices = browser.getAvailableDevices();
    const auto found = devices.find(id);
    return found == devices.end() ? std::string() : found->second.name;
}

// Whether a TCP connection to the IPv4 address and port is accepted now.
inline bool acceptsConnections(const std::string& address, uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    close(fd);
    return accepted;
}

// The IPv4 port the system with this id advertises, found by a browse of the plug-in service
// that is already running; 0 when it does not show within the timeout. A system that started
// again under the same id (a later instance of the same process) can stay listed on its old
// port for a moment beside the new one: only a port that accepts counts. `seen` lists what
// the browse found (id and name), for a failure message.
inline uint16_t advertisedPort(QVRBonjourBrowser& browser, const DeviceID& id,
                               std::chrono::milliseconds timeout, std::string& seen)
{
    uint16_t port = 0;
    pumpUntil(
        [&]
        {
            const auto devices = browser.getAvailableDevices();
            const auto found = devices.find(id);
            if (found != devices.end())
                for (const auto& [address, endpointPort] : found->second.endpoints)
                    if (address.find(':') == std::string::npos && acceptsConnections(address, endpointPort))
                        port = endpointPort;
            return port != 0;
        },
        timeout);
    seen.clear();
    for (const auto& [other, device] : browser.getAvailableDevices())
        seen += other.toString() + " " + device.name + "; ";
    return port;
}
} // namespace testing_support
