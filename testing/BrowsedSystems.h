#pragma once

// Finding a test's own plug-in system among those DNS-SD lists: by its identity (the DeviceID
// in its TXT record), never by a name, type or "the first one" that other tests' systems (or
// one an ended test left listed for a moment) share.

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

// The IPv4 port the system with this id advertises, found by a browse of the plug-in service
// that is already running; 0 when it does not show within the timeout. `seen` lists what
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
                    if (address.find(':') == std::string::npos)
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
