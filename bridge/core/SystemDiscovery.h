#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <asio.hpp>
#include <juce_core/juce_core.h>

#include "foundation/QVRBonjourBrowser.h"

// Finds the plug-in systems: a DNS-SD browser on the interface of the bridge's local address,
// made anew at every start. Message thread only (the browser has a thread of its own).
class SystemDiscovery
{
public:
    using BrowserFactory = std::function<std::unique_ptr<IQVRBonjourBrowser>()>;

    // A real DNS-SD browser when the factory is empty.
    explicit SystemDiscovery(BrowserFactory browserFactory);

    // Wakes the local network first (the machine's permission to use it too), unless the
    // process switched that off (qvr::discoveryWakesLocalNetwork).
    void start(const juce::IPAddress& localAddress);
    void stop();

    IQVRBonjourBrowser* browser() const { return browser_.get(); }
    // The advertised systems; none while stopped.
    std::map<DeviceID, BonjourDeviceData> advertised() const;
    // The IPv4 endpoints a system is advertised at.
    std::vector<asio::ip::tcp::endpoint> endpointsOf(const DeviceID& id) const;
    // Asks again where a known system is (its address record may have run out), once a
    // second at most: a question on the network.
    void askAgain(const DeviceID& id, int64_t nowNs);

    // The DNS-SD interface index the local address gives: 0 any, -1 local only.
    static int interfaceIndexFor(const juce::IPAddress& address);

private:
    BrowserFactory browserFactory_;
    std::unique_ptr<IQVRBonjourBrowser> browser_;
    std::map<DeviceID, int64_t> askedNs_;
};
