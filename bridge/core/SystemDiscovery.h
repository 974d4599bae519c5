#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <asio.hpp>
#include <juce_core/juce_core.h>

#include "bridge/core/QuestionBackoff.h"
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
    // Asks the network again where the systems the bridge misses are (not connected: an
    // address record may have run out, a move gone unheard, a restarted daemon know nothing),
    // on the back-off of a Multicast DNS querier (QuestionBackoff): at once when a system
    // joins the missed ones or the daemon connection is made again, then less and less often;
    // nothing while none is missed. Call it on every pass.
    void askForMissing(const std::vector<DeviceID>& missing, int64_t nowNs);
    // The rounds of questions asked since the start.
    uint64_t questionRounds() const { return questionRounds_; }

    // The DNS-SD interface index the local address gives: 0 any, -1 local only.
    static int interfaceIndexFor(const juce::IPAddress& address);

private:
    BrowserFactory browserFactory_;
    std::unique_ptr<IQVRBonjourBrowser> browser_;
    std::vector<unsigned int> questionInterfaces() const;

    int browseIndex_ = 0;
    QuestionBackoff backoff_;
    std::set<DeviceID> missing_;
    uint64_t daemonGeneration_ = 0;
    uint64_t questionRounds_ = 0;
};
