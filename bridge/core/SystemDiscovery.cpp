#include "bridge/core/SystemDiscovery.h"

#include <net/if.h>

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
    const unsigned int browseIndex =
        index < 0 ? dnssd::kInterfaceIndexLocalOnly : static_cast<unsigned>(index);
    qvr::startDiscovery(browser_.get(), kServiceType, browseIndex, "BridgeClientMgr::BridgeClientMgr");
}

void SystemDiscovery::stop()
{
    browser_.reset();
    askedNs_.clear();
}

std::map<DeviceID, BonjourDeviceData> SystemDiscovery::advertised() const
{
    return browser_ != nullptr ? browser_->getAvailableDevices() : std::map<DeviceID, BonjourDeviceData>{};
}

std::vector<asio::ip::tcp::endpoint> SystemDiscovery::endpointsOf(const DeviceID& id) const
{
    return discoveredIPv4Endpoints(browser_.get(), id, "BridgeClientMgr::addClient");
}

void SystemDiscovery::askAgain(const DeviceID& id, int64_t nowNs)
{
    constexpr int64_t kAskIntervalNs = 1000000000LL;
    if (browser_ == nullptr)
        return;
    auto& asked = askedNs_[id];
    if (asked != 0 && nowNs - asked < kAskIntervalNs)
        return;
    asked = nowNs;
    browser_->askAgain(id);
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
