#include "bridge/core/SystemDiscovery.h"

#include <net/if.h>

#include <algorithm>

#include "foundation/DiscoveredEndpoints.h"
#include "foundation/DiscoveryStart.h"
#include "foundation/NetworkUtils.h"
#include "foundation/dnssd/DaemonConnection.h"

namespace
{
constexpr const char kServiceType[] = "_TesselMeter._tcp";
} // namespace

SystemDiscovery::SystemDiscovery(BrowserFactory browserFactory) : browserFactory_(std::move(browserFactory))
{
}

void SystemDiscovery::start(const juce::IPAddress& localAddress)
{
    browser_ = browserFactory_ ? browserFactory_() : std::make_unique<QVRBonjourBrowser>();
    const int index = interfaceIndexFor(localAddress);
    browseIndex_ = index;
    const unsigned int browseIndex =
        index < 0 ? dnssd::kInterfaceIndexLocalOnly : static_cast<unsigned>(index);
    qvr::startDiscovery(browser_.get(), kServiceType, browseIndex, "BridgeClientMgr::BridgeClientMgr");
}

void SystemDiscovery::stop()
{
    browser_.reset();
    missing_.clear();
    backoff_.stop();
    daemonGeneration_ = 0;
}

std::map<DeviceID, BonjourDeviceData> SystemDiscovery::advertised() const
{
    return browser_ != nullptr ? browser_->getAvailableDevices() : std::map<DeviceID, BonjourDeviceData>{};
}

std::vector<asio::ip::tcp::endpoint> SystemDiscovery::endpointsOf(const DeviceID& id) const
{
    return discoveredIPv4Endpoints(browser_.get(), id, "BridgeClientMgr::addClient");
}

void SystemDiscovery::askForMissing(const std::vector<DeviceID>& missing, int64_t nowNs)
{
    if (browser_ == nullptr)
        return;
    if (missing.empty())
    {
        missing_.clear();
        backoff_.stop();
        return;
    }
    bool fresh = false;
    for (const auto& id : missing)
        fresh = !missing_.count(id) || fresh;
    missing_ = {missing.begin(), missing.end()};
    // A daemon that came back knows nothing of the network yet, and its own questions start
    // on a schedule of their own.
    const uint64_t generation = browser_->daemonGeneration();
    if (generation != daemonGeneration_)
    {
        daemonGeneration_ = generation;
        fresh = true;
    }
    if (fresh)
        backoff_.restart(nowNs);
    if (!backoff_.due(nowNs))
        return;
    ++questionRounds_;
    const auto listed = advertised();
    bool unlisted = false;
    for (const auto& id : missing)
    {
        if (listed.count(id) != 0)
            browser_->askAgain(id); // where the listed one is now
        else
            unlisted = true;
    }
    // One question for every system not listed at all: which systems there are.
    if (unlisted)
        for (const auto index : questionInterfaces())
            browser_->askForSystems(index);
}

std::vector<unsigned int> SystemDiscovery::questionInterfaces() const
{
    if (browseIndex_ > 0)
        return {static_cast<unsigned>(browseIndex_)};
    if (browseIndex_ < 0)
        return {}; // this machine only: its daemon knows all there is
    // Every interface with an IPv4 address but loopback, as a browse of every interface asks.
    std::vector<unsigned int> indexes;
    for (const auto& entry : listNetworkInterfaces())
    {
        if (entry.second == juce::IPAddress::any() || entry.second.address[0] == 127)
            continue; // no IPv4 address of its own there, or loopback
        const unsigned index = if_nametoindex(entry.first.c_str());
        if (index != 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end())
            indexes.push_back(index);
    }
    return indexes;
}

int SystemDiscovery::interfaceIndexFor(const juce::IPAddress& address)
{
    if (address == juce::IPAddress::any())
        return 0;
    if (address == juce::IPAddress::local())
        return -1;
    for (const auto& entry : listNetworkInterfaces())
        if (entry.second == address)
            return static_cast<int>(if_nametoindex(entry.first.c_str()));
    return 0;
}
