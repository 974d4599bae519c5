#include "bridge/core/BridgeClientMgr.h"

#include <algorithm>
#include <chrono>

#include "bridge/core/BridgeIdentity.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/TreeIds.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"
#include "foundation/StartupOption.h"
#include "foundation/Trace.h"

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
    : settings_(settings), discovery_(std::move(browserFactory)),
      networkLoop_([this] { triggerAsyncUpdate(); })
{
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr");
    settings_.getChangeBroadcaster().addChangeListener(this);
    const auto identity = BridgeIdentity::readRepairing(settings_);
    localAddress_ = identity.localAddress;
    deviceID_ = identity.deviceID;
    // Set before any client exists: the network thread posts a drain for what it queued.
    commandQueue_.setWakeUp([this] { networkLoop_.noteQueued(); });
}

BridgeClientMgr::~BridgeClientMgr()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    stop();
    cancelPendingUpdate();
    clients_.clear();
    reconnect_.forgetAttempts();
    // Commands still queued go with the queue; nothing handles them any more.
    Command* command = nullptr;
    while (commandQueue_.try_pop(command))
        qvr::releaseCommand(command);
}

void BridgeClientMgr::start()
{
    TRACE(kBasic, "BridgeClientMgr::start");
    port_ = 0;
    if (!networkLoop_.start())
        return;
    discovery_.start(localAddress_, sendsLocalNetworkDatagram);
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
    networkLoop_.stop();
    discovery_.stop();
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
    reconnect_.setTimes(times);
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
    auto client = std::make_shared<qvr::Client>(networkLoop_.context(), commandFactory_, commandQueue_, this,
                                                local, id);
    clients_.push_back(client);

    auto endpoints = reconnect_.endpointsToTry(id, discovery_.endpointsOf(id), steadyNanoseconds());
    if (!client->connect(std::move(endpoints)))
    {
        clients_.pop_back();
        disconnectedDevices_.push_back(id);
        return true;
    }
    reconnect_.attemptStarted(client.get(), steadyNanoseconds());
    return true;
}

bool BridgeClientMgr::dueForRetry(const DeviceID& id) const
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    return reconnect_.dueForRetry(id, steadyNanoseconds());
}

void BridgeClientMgr::noteHandshake(const DeviceID& id)
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const auto& client : clients_)
        if (client->deviceID == id)
        {
            reconnect_.handshakeDone(client.get(), id);
            return;
        }
}

void BridgeClientMgr::closeSilentClients()
{
    std::lock_guard<std::mutex> lock(clientsMutex_);
    const int64_t now = steadyNanoseconds();
    for (const auto& client : clients_)
    {
        if (!reconnect_.handshakeOverdue(client.get(), now))
            continue;
        // Connecting to an address that swallows the attempt, or a system that accepted and
        // does not answer: given up, and retried like a lost connection.
        TRACE(kNetwork, "BridgeClientMgr - %s did not complete its handshake within %d ms, closing",
              client->deviceID.toString().c_str(), static_cast<int>(reconnect_.times().handshake.count()));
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
        reconnect_.attemptConnected(client, client->connectedAddress());
    }
    sendUpdateDeviceInfo(client->deviceID);
    sendUpdateMeasureMeterTypes(ballisticsType());
}

void BridgeClientMgr::notifiy_disconnected(qvr::Client* client)
{
    TRACE(kNetwork, "BridgeClientMgr::notifiy_disconnected %s", client->deviceID.toString().c_str());
    const DeviceID id = client->deviceID;
    std::lock_guard<std::mutex> lock(clientsMutex_);
    auto it =
        std::find_if(clients_.begin(), clients_.end(), [client](const auto& c) { return c.get() == client; });
    if (it != clients_.end())
    {
        clients_.erase(it);
        if (std::find(removedDevices_.begin(), removedDevices_.end(), id) == removedDevices_.end())
            disconnectedDevices_.push_back(id);
    }
    reconnect_.attemptEnded(client, id, steadyNanoseconds());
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
    const auto table = discovery_.advertised();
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
    const auto table = discovery_.advertised();
    for (const auto& id : retry)
    {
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
