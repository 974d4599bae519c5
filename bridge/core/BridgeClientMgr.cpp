#include "bridge/core/BridgeClientMgr.h"
#include "foundation/DiscoveredEndpoints.h"

#include <net/if.h>

#include <algorithm>
#include <chrono>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/TreeIds.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"
#include "foundation/LocalNetworkDatagram.h"
#include "foundation/NetworkUtils.h"
#include "foundation/QVRCommands.h"
#include "foundation/StartupOption.h"
#include "foundation/Trace.h"
#include "foundation/dnssd/DaemonConnection.h"

StartupOptionInt32 sBridgePort("port", 0);
StartupOptionBool sSendSystemLatencyCheck("SendSystemLatencyCheck", false);
// Listed in the bridge's option file beside the discovered-systems table; discovery itself
// comes only from DNS-SD, so nothing reads them.
StartupOptionInt32 sBonjourDevice1_Port("BonjourDevice1_Port", 0);
StartupOptionString sBonjourDevice1_Name("BonjourDevice1_Name", "");
StartupOptionString sBonjourDevice1_DeviceID("BonjourDevice1_DeviceID", "");
StartupOptionInt32 sBonjourDevice2_Port("BonjourDevice2_Port", 0);
StartupOptionString sBonjourDevice2_Name("BonjourDevice2_Name", "");
StartupOptionString sBonjourDevice2_DeviceID("BonjourDevice2_DeviceID", "");

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;
constexpr const char kServiceType[] = "_TesselMeter._tcp";

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t wallClockMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

uint32_t latencyProbeCounter = 0;
} // namespace

BridgeClientMgr::BridgeClientMgr(BridgeSettings& settings, BrowserFactory browserFactory)
    : settings_(settings), browserFactory_(std::move(browserFactory))
{
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr");
    settings_.getChangeBroadcaster().addChangeListener(this);

    const auto storedAddress = settings_.getValue(BridgeClientSettingKeys::sIPAddress, {});
    juce::IPAddress address(storedAddress);
    const auto all = juce::IPAddress::getAllAddresses();
    const bool usable = address == juce::IPAddress::any() || address == juce::IPAddress::local() ||
                        std::find(all.begin(), all.end(), address) != all.end();
    localAddress_ = usable ? address : juce::IPAddress::any();
    if (localAddress_.toString() != storedAddress)
        settings_.setValue(BridgeClientSettingKeys::sIPAddress, localAddress_.toString());
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - ip, port - %s %d", localAddress_.toString().toRawUTF8(),
          sBridgePort.value);

    const auto storedID = settings_.getValue(BridgeClientSettingKeys::sDeviceID, {});
    deviceID_ = DeviceID::fromString(storedID.toStdString());
    if (deviceID_.isNull())
    {
        deviceID_ = DeviceID::createRandom();
        const auto newID = juce::String(deviceID_.toString()).toUpperCase();
        settings_.setValue(BridgeClientSettingKeys::sDeviceID, newID);
        // The bridge's identity changes: plug-in systems see a new bridge.
        if (storedID.isEmpty())
            TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - new DeviceID %s", newID.toRawUTF8());
        else
            TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - DeviceID \"%s\" is invalid, replaced by %s",
                  storedID.toRawUTF8(), newID.toRawUTF8());
    }
    // Set before any client exists: the network thread posts a drain for what it queued.
    commandQueue_.setWakeUp([this] { wakeMessageThread(); });
}

BridgeClientMgr::~BridgeClientMgr()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    stop();
    cancelPendingUpdate();
    clients_.clear();
    attempts_.clear();
    // Commands still queued go with the queue; nothing handles them any more.
    Command* command = nullptr;
    while (commandQueue_.try_pop(command))
        qvr::releaseCommand(command);
}

int BridgeClientMgr::interfaceIndexFor(const juce::IPAddress& address)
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

void BridgeClientMgr::start()
{
    TRACE(kBasic, "BridgeClientMgr::start");
    if (workGuard_ != nullptr)
        return;
    workGuard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        io_context_.get_executor());
    port_ = 0;
    if (io_context_.stopped())
        io_context_.restart();
    networkThread_ = std::thread(
        [this]
        {
            // Named so that profiles and per-thread CPU figures can tell it apart.
            juce::Thread::setCurrentThreadName("ClientMgrNet");
            TRACE(kBasic, "BridgeClientMgr::start - about to start io_context_.run");
            try
            {
                runNetworkLoop();
            }
            catch (const std::exception& e)
            {
                TRACE(kBasic, "BridgeClientMgr::start - io_context_.run exception %s", e.what());
            }
            TRACE(kBasic, "BridgeClientMgr::start - about to stop io_context_.run");
        });

    // Wakes the local network (and the machine's permission to use it) before browsing.
    if (sendsLocalNetworkDatagram)
        sendLocalNetworkDatagram();
    browser_ = browserFactory_ ? browserFactory_() : std::make_unique<QVRBonjourBrowser>();
    const int index = interfaceIndexFor(localAddress_);
    const unsigned int browseIndex =
        index < 0 ? dnssd::kInterfaceIndexLocalOnly : static_cast<unsigned>(index);
    if (browser_ == nullptr || !browser_->browse(kServiceType, browseIndex))
        TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr - error browsing");
    startTimer(20);
}

void BridgeClientMgr::stop()
{
    TRACE(kBasic, "BridgeClientMgr::stop");
    stopTimer();
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (auto& client : clients_)
            client->close();
    }
    workGuard_.reset();
    if (networkThread_.joinable())
        networkThread_.join();
    io_context_.stop();
    browser_.reset();
}

void BridgeClientMgr::setIPAddress(const juce::IPAddress& address)
{
    TRACE(kBasic, "BridgeClientMgr::setIPAddress - %s", address.toString().toRawUTF8());
    if (address != localAddress_)
        localAddress_ = address;
}

void BridgeClientMgr::setConnectionTimes(const ConnectionTimes& times)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    times_ = times;
}

bool BridgeClientMgr::addClient(const DeviceID& id)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const auto& client : clients_)
        if (client->deviceID == id)
        {
            // A client this manager closed (a detached configuration) leaves only when the
            // network thread reports its loss, which puts nothing on the retry list. A new
            // configuration naming the system must not lose it: it waits there instead.
            if (std::find(removedDevices_.begin(), removedDevices_.end(), id) != removedDevices_.end())
            {
                TRACE(kBasic, "BridgeClientMgr::addClient - device %s still closing, retried later",
                      id.toString().c_str());
                disconnectedDevices_.push_back(id);
                return true;
            }
            TRACE(kBasic, "BridgeClientMgr::addClient - error adding existing device %s",
                  id.toString().c_str());
            return false;
        }

    // Clients are IPv4 only: an address that is not one leaves the socket unbound.
    asio::error_code addressError;
    auto localAddress = asio::ip::make_address_v4(localAddress_.toString().toStdString(), addressError);
    if (addressError)
        localAddress = asio::ip::address_v4::any();
    const asio::ip::tcp::endpoint local(localAddress, port_);
    auto client = std::make_shared<qvr::Client>(io_context_, commandFactory_, commandQueue_, this, local, id);
    clients_.push_back(client);

    auto endpoints =
        endpointsToTryLocked(id, discoveredIPv4Endpoints(browser_.get(), id, "BridgeClientMgr::addClient"));
    if (!client->connect(std::move(endpoints)))
    {
        clients_.pop_back();
        disconnectedDevices_.push_back(id);
        return true;
    }
    attempts_[client.get()].startedNs = steadyNanoseconds();
    return true;
}

std::vector<asio::ip::tcp::endpoint>
BridgeClientMgr::endpointsToTryLocked(const DeviceID& id, std::vector<asio::ip::tcp::endpoint> endpoints)
{
    const auto known = known_.find(id);
    if (known == known_.end() || known->second.address.empty())
        return endpoints;
    const auto& system = known->second;
    std::vector<asio::ip::tcp::endpoint> home;
    std::vector<asio::ip::tcp::endpoint> elsewhere;
    for (const auto& endpoint : endpoints)
        (endpoint.address().to_string() == system.address ? home : elsewhere).push_back(endpoint);
    const int64_t loyaltyNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(times_.addressLoyalty).count();
    if (!system.connected && steadyNanoseconds() - system.lostNs > loyaltyNs)
    {
        // Gone from its address for long enough: it may have moved.
        home.insert(home.end(), elsewhere.begin(), elsewhere.end());
        return home;
    }
    // An impostor of the system, or the system on another interface: either way it answered here.
    for (const auto& endpoint : elsewhere)
        TRACE(kBasic, "BridgeClientMgr::addClient - %s is known at %s, not trying %s",
              id.toString().c_str(), system.address.c_str(), endpoint.address().to_string().c_str());
    return home;
}

bool BridgeClientMgr::dueForRetry(const DeviceID& id) const
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    const auto known = known_.find(id);
    return known == known_.end() || steadyNanoseconds() >= known->second.retryAtNs;
}

bool BridgeClientMgr::unreachable(const DeviceID& id) const
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    const auto known = known_.find(id);
    return known != known_.end() && known->second.failures > 0;
}

void BridgeClientMgr::noteHandshake(const DeviceID& id)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const auto& client : clients_)
    {
        if (client->deviceID != id)
            continue;
        auto attempt = attempts_.find(client.get());
        if (attempt == attempts_.end() || attempt->second.answered)
            return;
        attempt->second.answered = true;
        auto& system = known_[id];
        if (!attempt->second.address.empty())
            system.address = attempt->second.address;
        system.connected = true;
        system.failures = 0;
        system.retryAtNs = 0;
        return;
    }
}

void BridgeClientMgr::closeSilentClients()
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    const int64_t now = steadyNanoseconds();
    const int64_t limitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(times_.handshake).count();
    for (const auto& client : clients_)
    {
        auto attempt = attempts_.find(client.get());
        if (attempt == attempts_.end() || attempt->second.answered || attempt->second.closing ||
            now - attempt->second.startedNs <= limitNs)
            continue;
        // Connecting to an address that swallows the attempt, or a system that accepted and
        // does not answer: given up, and retried like a lost connection.
        TRACE(kNetwork, "BridgeClientMgr - %s did not complete its handshake within %d ms, closing",
              client->deviceID.toString().c_str(), static_cast<int>(times_.handshake.count()));
        attempt->second.closing = true;
        client->close();
    }
}

void BridgeClientMgr::removeClient(const DeviceID& id)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (auto& client : clients_)
            if (client->deviceID == id)
            {
                removedDevices_.push_back(id);
                client->close();
                found = true;
                break;
            }
    }
    if (found)
        sendChangeMessage();
    else
        TRACE(kBasic, "BridgeClientMgr::removeClient - error no device found %s", id.toString().c_str());
}

std::vector<DeviceID> BridgeClientMgr::getConnectedDevices() const
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    std::vector<DeviceID> ids;
    for (const auto& client : clients_)
        ids.push_back(client->deviceID);
    return ids;
}

void BridgeClientMgr::setConfiguration(Configuration* configuration)
{
    if (configuration != nullptr)
    {
        if (configurationTree_.isValid())
            configurationTree_.removeListener(this);
        configuration_ = configuration;
        configurationTree_ = configuration->tree_;
        configurationTree_.addListener(this);
        for (const auto& id : configuration->getDevices())
            addClient(id);
        return;
    }
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    configurationTree_ = juce::ValueTree();
    configuration_ = nullptr;
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto& client : clients_)
    {
        removedDevices_.push_back(client->deviceID);
        client->close();
    }
}

void BridgeClientMgr::notifiy_connected(qvr::Client* client)
{
    TRACE(kNetwork, "BridgeClientMgr::notifiy_connected %s", client->deviceID.toString().c_str());
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        const auto attempt = attempts_.find(client);
        if (attempt != attempts_.end())
            attempt->second.address = client->connectedAddress();
    }
    sendUpdateDeviceInfo(client->deviceID);
    sendUpdateMeasureMeterTypes(ballisticsType());
}

void BridgeClientMgr::notifiy_disconnected(qvr::Client* client)
{
    TRACE(kNetwork, "BridgeClientMgr::notifiy_disconnected %s", client->deviceID.toString().c_str());
    const DeviceID id = client->deviceID;
    std::lock_guard<std::mutex> lock(clientsMutex_);
    // A connection this manager closed itself (a configuration detached) is no failure of the system.
    const bool closedHere =
        std::find(removedDevices_.begin(), removedDevices_.end(), id) != removedDevices_.end();
    auto it =
        std::find_if(clients_.begin(), clients_.end(), [client](const auto& c) { return c.get() == client; });
    if (it != clients_.end())
    {
        clients_.erase(it);
        if (std::find(removedDevices_.begin(), removedDevices_.end(), id) == removedDevices_.end())
            disconnectedDevices_.push_back(id);
    }
    const auto attempt = attempts_.find(client);
    if (attempt != attempts_.end())
    {
        auto& system = known_[id];
        const int64_t now = steadyNanoseconds();
        if (attempt->second.answered)
        {
            system.connected = false;
            system.lostNs = now;
        }
        else if (!closedHere)
        {
            // Refused, silent or unreachable: each further try waits twice as long, up to the cap.
            system.failures = std::min(system.failures + 1, 30);
            const auto wait = std::min<int64_t>(times_.retryBase.count() << std::min(system.failures - 1, 20),
                                                times_.retryCap.count());
            system.retryAtNs = now + wait * 1000000LL;
            TRACE(kNetwork,
                  "BridgeClientMgr::notifiy_disconnected - %s ended before its handshake (%d in a row), "
                  "next try in %d ms",
                  id.toString().c_str(), system.failures, static_cast<int>(wait));
        }
        attempts_.erase(attempt);
    }
    removedDevices_.erase(std::remove(removedDevices_.begin(), removedDevices_.end(), id),
                          removedDevices_.end());
}

void BridgeClientMgr::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &settings_.getChangeBroadcaster())
        sendUpdateMeasureMeterTypes(ballisticsType());
}

void BridgeClientMgr::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property)
{
    if (configuration_ == nullptr)
        return;
    if (property == Ids::pluginZoom || property == Ids::pluginCollapsed)
    {
        const auto parent = node.getParent();
        if (!parent.hasType(Ids::device))
            return;
        const auto device = getDeviceIDForSendCommand(TreeIds::read<DeviceID>(parent, Ids::deviceID));
        const auto plugin = getPluginIDForSendCommand(TreeIds::read<DeviceID>(parent, Ids::deviceID),
                                                      TreeIds::read<PluginID>(node, Ids::pluginID));
        const uint8_t flag = static_cast<bool>(node.getProperty(property)) ? 1 : 0;
        if (configuration_->updatingPlugins_)
            return;
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (auto& client : clients_)
        {
            if (client->deviceID != device)
                continue;
            if (property == Ids::pluginZoom)
            {
                auto* command = new UpdateZoomMeter();
                command->headerDeviceID_ = device;
                command->pluginID_ = plugin;
                command->zoom_ = flag;
                client->send(command);
            }
            else
            {
                auto* command = new UpdateCollapseMeter();
                command->headerDeviceID_ = device;
                command->pluginID_ = plugin;
                command->collapsed_ = flag;
                client->send(command);
            }
        }
    }
    else if (property == Ids::deviceID)
    {
        addClient(TreeIds::read<DeviceID>(node, Ids::deviceID));
    }
}

void BridgeClientMgr::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree& child)
{
    if (child.hasType(Ids::device))
        addClient(TreeIds::read<DeviceID>(child, Ids::deviceID));
}

void BridgeClientMgr::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree& child, int)
{
    if (child.hasType(Ids::device))
        removeClient(TreeIds::read<DeviceID>(child, Ids::deviceID));
}

bool BridgeClientMgr::isTemplate() const
{
    // A template's systems and plug-ins are matched to live ones by name.
    return dynamic_cast<const ConfigurationTemplate*>(configuration_) != nullptr;
}

uint64_t BridgeClientMgr::ballisticsType() const
{
    const int type = settings_.getIntValue("BallisticsType", 2);
    return static_cast<uint64_t>(static_cast<int64_t>(type));
}

void BridgeClientMgr::timerCallback()
{
    if (configuration_ == nullptr)
        return;
    closeSilentClients();
    const int64_t now = steadyNanoseconds();
    if (now - lastCheckTime_ > 1000000000LL)
    {
        lastCheckTime_ = now;
        const Configuration::SystemUpdate systemUpdate(*configuration_);
        if (isTemplate())
            reconcileTemplate();
        else
            reconcileBasic();
        if (sSendSystemLatencyCheck.value)
            sendSystemLatencyCheck();
    }
    drainQueue();
}

void BridgeClientMgr::handleAsyncUpdate()
{
    drainQueue();
}

void BridgeClientMgr::wakeMessageThread()
{
    // Posted once the network thread has taken everything that arrived with this command.
    drainWanted_.store(true);
}

void BridgeClientMgr::runNetworkLoop()
{
    for (;;)
    {
        // The first event, then everything that is ready with it.
        if (io_context_.run_one() == 0)
            return; // stopped, or no work left (stop() let go of it)
        io_context_.poll();
        if (drainWanted_.exchange(false))
            triggerAsyncUpdate();
        if (io_context_.stopped())
            return;
        // What arrives in the next few milliseconds is taken in one go: many systems cost a
        // few wake-ups of both threads per meter cycle, not one per message.
        std::this_thread::sleep_for(std::chrono::nanoseconds(kBatchGapNs));
    }
}

void BridgeClientMgr::drainQueue()
{
    if (configuration_ == nullptr)
        return;
    // One look at the stored form for a whole burst (a system's colours come one command
    // per plug-in), not one per command.
    const Configuration::SystemUpdate systemUpdate(*configuration_);
    // What was queued when the drain began, at most: a system that sends as fast as the
    // network carries must not keep the message thread in one drain for good.
    const int64_t queued = commandQueue_.size();
    Command* command = nullptr;
    for (int64_t handled = 0; handled < queued && configuration_ != nullptr && commandQueue_.try_pop(command);
         ++handled)
    {
        // A pooled meter message goes back to its client's pool.
        qvr::ReceivedCommand owned(command);
        if (command->commandType_ == UpdatePlugins::kCommandType)
            noteHandshake(command->senderID_);
        handleCommand(command);
    }
}

void BridgeClientMgr::reconcileTemplate()
{
    const auto table =
        browser_ != nullptr ? browser_->getAvailableDevices() : std::map<DeviceID, BonjourDeviceData>{};
    for (const auto& [id, data] : table)
    {
        if (!dueForRetry(id))
            continue;
        {
            std::lock_guard<std::mutex> lock(clientsMutex_);
            if (std::any_of(clients_.begin(), clients_.end(),
                            [&](const auto& c) { return c->deviceID == id; }))
                continue;
        }
        for (const auto& systemId : configuration_->getDevices())
            if (auto* system = configuration_->getDevice(systemId);
                system != nullptr && system->getName() == data.name)
                addClient(id);
    }
    resetStaleLevels();
}

void BridgeClientMgr::resetStaleLevels()
{
    for (const auto& system : configuration_->devices_)
        for (const auto& plugin : system->getPluginObjects())
            if (auto* source = plugin->getLevelSource(); source != nullptr)
            {
                // The source's clock is the wall clock at its last received value.
                const int64_t rate = static_cast<int64_t>(source->sampleRate);
                if (static_cast<int64_t>(source->sampleClock.load()) + rate < source->wallClockSamples())
                    source->resetAllChannels();
            }
}

void BridgeClientMgr::reconcileBasic()
{
    const auto systems = configuration_->getDevices();
    std::vector<DeviceID> retry;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        disconnectedDevices_.erase(
            std::remove_if(disconnectedDevices_.begin(), disconnectedDevices_.end(),
                           [&](const DeviceID& id)
                           { return std::find(systems.begin(), systems.end(), id) == systems.end(); }),
            disconnectedDevices_.end());
        retry = disconnectedDevices_;
    }
    if (retry.empty())
        return;
    const auto table =
        browser_ != nullptr ? browser_->getAvailableDevices() : std::map<DeviceID, BonjourDeviceData>{};
    for (const auto& id : retry)
    {
        // Advertised is not there: a killed or crashed process leaves its advertisement behind
        // until its daemon withdraws it (a machine that went down, until the record's time to
        // live), so a system whose last connection was refused or went unanswered is offline
        // too. It keeps being retried while it is advertised.
        if (table.count(id) != 0 && unreachable(id))
            stripPlugins(id);
        if (table.count(id) != 0)
        {
            if (!dueForRetry(id))
                continue;
            // addClient puts a system whose connect fails at once back on the list itself.
            {
                std::lock_guard<std::mutex> lock(clientsMutex_);
                auto it = std::find(disconnectedDevices_.begin(), disconnectedDevices_.end(), id);
                if (it != disconnectedDevices_.end())
                    disconnectedDevices_.erase(it);
            }
            addClient(id);
            continue;
        }
        stripPlugins(id);
    }
}

void BridgeClientMgr::stripPlugins(const DeviceID& id)
{
    auto* system = configuration_->getDevice(id);
    if (system == nullptr)
        return;
    const auto kind = system->getKind();
    if (kind != DeviceData::kDeviceType_TesselMeter && kind != DeviceData::kDeviceType_TesselMeterPro &&
        kind != DeviceData::kDeviceType_SprigMeter)
        return;
    for (const auto& pluginId : system->getPlugins())
        removeOwnPlugin(id, pluginId);
}

void BridgeClientMgr::removeOwnPlugin(const DeviceID& owner, const PluginID& pluginId)
{
    // A system speaks only for its own plug-ins: another system's plug-in with the same id
    // stays. Removing the owner's plug-in takes that very plug-in out of every group and
    // linked plug-in of the configuration (Device::removePlugin).
    auto* system = configuration_->getDevice(owner);
    if (system == nullptr || !system->removePlugin(pluginId))
        return;
    for (const auto& other : configuration_->devices_)
        if (other->findPlugin(pluginId) != nullptr)
            return; // the universe list keeps the entry the other system's plug-in shows by
    configuration_->removeFromUniveralPluginList(pluginId);
}

void BridgeClientMgr::sendSystemLatencyCheck()
{
    TRACE(kLatency, "BridgeClientMgr::sendSystemLatencyCheck");
    std::lock_guard<std::mutex> lock(clientsMutex_);
    const uint64_t now = wallClockMs();
    for (auto& client : clients_)
    {
        auto* probe = new SystemLatencyCheck();
        probe->counter_ = latencyProbeCounter;
        probe->timeMs_ = now;
        client->send(probe);
    }
    ++latencyProbeCounter;
}

void BridgeClientMgr::sendUpdateDeviceInfo(const DeviceID& target)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto& client : clients_)
    {
        if (!target.isNull() && client->deviceID != target)
            continue;
        auto* info = new UpdateDeviceInfo();
        info->deviceID_ = deviceID_;
        info->name_ = deviceName_.substr(0, 64);
        info->deviceType_ = 1;
        client->send(info);
    }
}

void BridgeClientMgr::sendUpdateMeasureMeterTypes(uint64_t meterTypes)
{
    TRACE(kLatency, "BridgeClientMgr::sendUpdateMeasureMeterTypes");
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto& client : clients_)
    {
        auto* types = new UpdateMeasureMeterTypes();
        types->headerDeviceID_ = deviceID_;
        types->deviceID_ = deviceID_;
        types->meterTypes_ = meterTypes;
        client->send(types);
    }
}

void BridgeClientMgr::sendSendMeterData(const DeviceID& target, bool on)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto& client : clients_)
    {
        if (client->deviceID != target)
            continue;
        auto* send = new SendMeterData();
        send->headerDeviceID_ = target;
        send->deviceID_ = deviceID_;
        send->sendMeterData_ = on ? 1 : 0;
        client->send(send);
    }
}

void BridgeClientMgr::sendClearMeterClipIndicator(const DeviceID& target, const PluginID& pluginId)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto& client : clients_)
    {
        if (client->deviceID != target)
            continue;
        auto* clear = new ClearMeterClipIndicator();
        clear->headerDeviceID_ = target;
        clear->pluginID_ = pluginId;
        client->send(clear);
    }
}

// ---- Template matching ----

DeviceID BridgeClientMgr::getDeviceIDForSendCommand(DeviceID deviceId) const
{
    if (!isTemplate())
        return deviceId;
    auto* system = configuration_->getDevice(deviceId);
    if (system == nullptr)
        return {};
    const auto name = system->getName();
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const auto& client : clients_)
        if (client->deviceName == name)
            return client->deviceID;
    return {};
}

PluginID BridgeClientMgr::getPluginIDForSendCommand(DeviceID deviceId, PluginID pluginId) const
{
    if (!isTemplate())
        return pluginId;
    auto* system = configuration_->getDevice(deviceId);
    if (system == nullptr)
        return {};
    auto* plugin = system->findPlugin(pluginId);
    if (plugin == nullptr)
        return {};
    const auto systemName = system->getName();
    const auto pluginName = plugin->getName();
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const auto& client : clients_)
    {
        if (client->deviceName != systemName)
            continue;
        // The table is ordered by id: duplicate names give the smallest id.
        for (const auto& [id, name] : client->pluginNames)
            if (name == pluginName)
                return id;
    }
    return {};
}

Device* BridgeClientMgr::getDeviceForReceivedCommand(DeviceID deviceId) const
{
    if (configuration_ == nullptr)
        return nullptr;
    if (!isTemplate())
        return configuration_->getDevice(deviceId);
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (const auto& client : clients_)
            if (client->deviceID == deviceId)
                names.push_back(client->deviceName);
    }
    for (const auto& name : names)
        for (const auto& id : configuration_->getDevices())
            if (auto* system = configuration_->getDevice(id); system != nullptr && system->getName() == name)
                return system;
    return nullptr;
}

Plugin* BridgeClientMgr::getPluginForReceivedCommand(DeviceID deviceId, PluginID pluginId) const
{
    if (configuration_ == nullptr)
    {
        TRACE(kBasic, "BridgeClientMgr::getPluginForReceivedCommand failed to get device - %s",
              deviceId.toString().c_str());
        return nullptr;
    }
    if (!isTemplate())
    {
        auto* system = configuration_->getDevice(deviceId);
        if (system == nullptr)
        {
            TRACE(kBasic, "BridgeClientMgr::getPluginForReceivedCommand failed to get device - %s",
                  deviceId.toString().c_str());
            return nullptr;
        }
        return system->findPlugin(pluginId);
    }
    std::vector<std::pair<std::string, std::string>> candidates; // device name, plug-in name
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (const auto& client : clients_)
        {
            if (client->deviceID != deviceId)
                continue;
            const auto entry = client->pluginNames.find(pluginId);
            candidates.emplace_back(client->deviceName,
                                    entry != client->pluginNames.end() ? entry->second : std::string());
        }
    }
    for (const auto& [deviceName, pluginName] : candidates)
    {
        for (const auto& id : configuration_->getDevices())
        {
            auto* system = configuration_->getDevice(id);
            if (system == nullptr || system->getName() != deviceName)
                continue;
            for (const auto& plugin : system->getPluginObjects())
                if (plugin->getName() == pluginName)
                    return plugin.get();
            break; // only the first system of the name counts
        }
    }
    return nullptr;
}
