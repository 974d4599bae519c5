#include "bridge/core/BridgeClientMgr.h"

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/EventLoopTurns.h"
#include "bridge/core/LatencyProbe.h"
#include "bridge/core/StaleLevels.h"
#include "bridge/core/SystemPlugins.h"
#include "bridge/core/TreeIds.h"
#include "foundation/Clock.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"
#include "foundation/StartupOption.h"
#include "foundation/ThreadChecks.h"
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
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;
constexpr int kTimerMs = 20;
constexpr int64_t kReconcileIntervalNs = 1000000000LL;

BridgeIdentity readIdentity(BridgeSettings& settings)
{
    TRACE(kBasic, "BridgeClientMgr::BridgeClientMgr");
    return BridgeIdentity::readRepairing(settings);
}
} // namespace

BridgeClientMgr::BridgeClientMgr(BridgeSettings& settings, BrowserFactory browserFactory)
    : settings_(settings), identity_(readIdentity(settings)), discovery_(std::move(browserFactory)),
      connections_(network_, commandQueue_, reconnect_,
                   [this](qvr::Client& client) { handshake_.connected(client); }),
      handshake_(settings, connections_, commandQueue_, identity_.deviceID),
      matcher_(configuration_, connections_),
      applier_(settings, configuration_, connections_, matcher_, handshake_),
      reconciler_(discovery_, connections_, reconnect_, [this](const DeviceID& id) { addClient(id); })
{
    // Where the systems answered in earlier runs: tried there while they are listed nowhere.
    for (const auto& [id, endpoint] : endpointsFile_.read())
        reconnect_.remember(id, endpoint);
    // Set before any client exists: the network thread posts a drain for what it queued.
    network_.setTick(kBatchGap, [this] { triggerAsyncUpdate(); });
    commandQueue_.setWakeUp([this] { network_.requestTick(); });
}

BridgeClientMgr::~BridgeClientMgr()
{
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    stop();
    cancelPendingUpdate();
    // Commands still queued go with the queue; nothing handles them any more.
    connections_.clear();
}

void BridgeClientMgr::start()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    TRACE(kBasic, "BridgeClientMgr::start");
    if (network_.isRunning())
        return;
    network_.start();
    discovery_.start(identity_.localAddress);
    startTimer(kTimerMs);
}

void BridgeClientMgr::stop()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    TRACE(kBasic, "BridgeClientMgr::stop");
    stopTimer();
    connections_.closeAll(false);
    network_.stop();
    // The losses the network thread reported on its way out leave the list now, so that a
    // start connects the systems afresh.
    connections_.handleConnectionEvents();
    discovery_.stop();
}

void BridgeClientMgr::setIPAddress(const juce::IPAddress& address)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    TRACE(kBasic, "BridgeClientMgr::setIPAddress - %s", address.toString().toRawUTF8());
    identity_.localAddress = address;
}

void BridgeClientMgr::setConnectionTimes(const ConnectionTimes& times)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    reconnect_.setTimes(times);
}

asio::ip::tcp::endpoint BridgeClientMgr::localEndpoint() const
{
    // Clients are IPv4 only: an address that is not one leaves the socket unbound.
    asio::error_code addressError;
    auto address = asio::ip::make_address_v4(identity_.localAddress.toString().toStdString(), addressError);
    if (addressError)
        address = asio::ip::address_v4::any();
    return {address, 0};
}

bool BridgeClientMgr::addClient(const DeviceID& id)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (connections_.contains(id))
    {
        // A client this manager closed (a detached configuration) leaves only when the
        // network thread reports its loss, which puts nothing on the retry list. A new
        // configuration naming the system must not lose it: it waits there instead.
        if (connections_.isClosing(id))
        {
            TRACE(kBasic, "BridgeClientMgr::addClient - device %s still closing, retried later",
                  id.toString().c_str());
            connections_.markLost(id);
            return true;
        }
        TRACE(kBasic, "BridgeClientMgr::addClient - error adding existing device %s", id.toString().c_str());
        return false;
    }
    // The network is asked where missed systems are on the once-a-second pass, backed off
    // (SystemDiscovery::askForMissing); each try goes where the system is listed, or where it
    // last answered.
    const int64_t now = qvr::steadyNanoseconds();
    auto listed = discovery_.endpointsOf(id);
    const bool unlisted = listed.empty();
    auto endpoints = reconnect_.endpointsToTry(id, std::move(listed), now);
    if (!connections_.open(id, localEndpoint(), std::move(endpoints), !unlisted))
        connections_.markLost(id);
    return true;
}

void BridgeClientMgr::removeClient(const DeviceID& id)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (connections_.closeForGood(id))
        sendChangeMessage();
    else
        TRACE(kBasic, "BridgeClientMgr::removeClient - error no device found %s", id.toString().c_str());
}

std::vector<DeviceID> BridgeClientMgr::getConnectedDevices() const
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    return connections_.ids();
}

void BridgeClientMgr::setConfiguration(Configuration* configuration)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    if (configuration != nullptr)
    {
        configuration_ = configuration;
        configurationTree_ = configuration->tree_;
        configurationTree_.addListener(this);
        for (const auto& id : configuration->getDevices())
            addClient(id);
        return;
    }
    configurationTree_ = juce::ValueTree();
    configuration_ = nullptr;
    connections_.closeAll(true);
}

void BridgeClientMgr::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property)
{
    if (configuration_ == nullptr)
        return;
    if (property == Ids::pluginZoom || property == Ids::pluginCollapsed)
        sendPluginState(node, property);
    else if (property == Ids::deviceID)
        addClient(TreeIds::read<DeviceID>(node, Ids::deviceID));
}

void BridgeClientMgr::sendPluginState(const juce::ValueTree& node, const juce::Identifier& property)
{
    const auto parent = node.getParent();
    if (!parent.hasType(Ids::device))
        return;
    const auto systemId = TreeIds::read<DeviceID>(parent, Ids::deviceID);
    const auto device = matcher_.deviceIDForSend(systemId);
    const auto plugin = matcher_.pluginIDForSend(systemId, TreeIds::read<PluginID>(node, Ids::pluginID));
    const uint8_t flag = static_cast<bool>(node.getProperty(property)) ? 1 : 0;
    if (configuration_->updatingPlugins_)
        return;
    connections_.sendTo(device, [&]
                        { return pluginStateCommand(property == Ids::pluginZoom, device, plugin, flag); });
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

void BridgeClientMgr::timerCallback()
{
    tick();
}

void BridgeClientMgr::tick()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    connections_.handleConnectionEvents();
    if (configuration_ == nullptr)
        return;
    connections_.closeSilent(qvr::steadyNanoseconds());
    const int64_t now = qvr::steadyNanoseconds();
    connections_.closeMoved(discovery_.advertised(), now);
    // A system given up for where it is advertised now is tried there at once, not a second on.
    const bool retryNow = connections_.takeRetryNow();
    if (now - lastCheckTime_ > kReconcileIntervalNs || retryNow)
    {
        lastCheckTime_ = now;
        const Configuration::SystemUpdate systemUpdate(*configuration_);
        if (matcher_.isTemplate())
            reconciler_.reconcileTemplate(*configuration_);
        else
            reconciler_.reconcileBasic(*configuration_);
        askForMissingSystems(now);
        if (sSendSystemLatencyCheck.value)
            sendSystemLatencyCheck();
    }
    drainQueue();
    if (configuration_ != nullptr)
        resetStaleLevels(*configuration_, static_cast<int64_t>(qvr::wallClockMilliseconds()));
}

void BridgeClientMgr::askForMissingSystems(int64_t nowNs)
{
    // A template's systems are found by name among those listed, which the daemon's browse
    // keeps; the local audio interface is never advertised.
    std::vector<DeviceID> missing;
    if (!matcher_.isTemplate())
        for (const auto& id : configuration_->getDevices())
            if (const auto* system = configuration_->getDevice(id);
                system != nullptr &&
                system->getKind() != static_cast<uint32_t>(DeviceData::kDeviceType_AudioInterface) &&
                !reconnect_.connected(id))
                missing.push_back(id);
    discovery_.askForMissing(missing, nowNs);
}

void BridgeClientMgr::handleAsyncUpdate()
{
    drainQueue();
}

void BridgeClientMgr::drainQueue()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // What was queued when the drain began, at most: a system that sends as fast as the
    // network carries must not keep the message thread in one drain for good. Counted before
    // the connections' news is handled, so a system's opening is always handled before its
    // first command.
    const int64_t queued = commandQueue_.size();
    connections_.handleConnectionEvents();
    if (configuration_ == nullptr || qvr::steadyNanoseconds() < drainPausedUntilNs_)
        return;
    // One look at the stored form for a whole burst (a system's colours come one command
    // per plug-in), not one per command.
    const Configuration::SystemUpdate systemUpdate(*configuration_);
    qvr::ReceivedCommand command; // a pooled meter message goes back to its client's pool
    const double sliceEnds = juce::Time::getMillisecondCounterHiRes() + kDrainSliceMs;
    for (int64_t handled = 0; handled < queued && configuration_ != nullptr && commandQueue_.try_pop(command);
         ++handled)
    {
        if (command->commandType_ == UpdateDeviceInfo::kCommandType)
        {
            const auto* info = dynamic_cast<const UpdateDeviceInfo*>(command.get());
            if (info != nullptr && !connections_.noteIdentity(command->senderID_, info->deviceID_))
                continue; // not the system: nothing it says counts
        }
        else if (command->commandType_ == UpdatePlugins::kCommandType)
        {
            connections_.noteHandshake(command->senderID_);
            // Where it answered is where the next run looks for it first.
            if (reconnect_.connected(command->senderID_))
                endpointsFile_.store(command->senderID_, reconnect_.answeredAt(command->senderID_));
        }
        else if (command->commandType_ == SystemLatencyCheckResponse::kCommandType)
            connections_.noteProbeAnswer(command->senderID_);
        handleCommand(command.get());
        command.reset();
        if (handled + 1 < queued && juce::Time::getMillisecondCounterHiRes() > sliceEnds)
        {
            drainRestOnNextTurn();
            return;
        }
    }
}

void BridgeClientMgr::drainRestOnNextTurn()
{
    // Until the turn comes, drains asked for meanwhile (the network's, the timer's) wait: run in
    // the same pass of the event loop, they would hold the window as long as one big drain.
    // The time limit serves a message loop that nobody runs (tests pump the manager).
    drainPausedUntilNs_ = qvr::steadyNanoseconds() + kDrainPauseLimitNs;
    EventLoopTurns::post(
        [alive = std::weak_ptr<bool>(alive_), this]
        {
            if (alive.expired())
                return;
            drainPausedUntilNs_ = 0;
            drainQueue();
        });
}

void BridgeClientMgr::handleCommand(Command* command)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    applier_.handleCommand(command);
}

void BridgeClientMgr::sendSystemLatencyCheck()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    TRACE(kLatency, "BridgeClientMgr::sendSystemLatencyCheck");
    // One time for the whole round.
    const uint64_t now = qvr::wallClockMilliseconds();
    connections_.forEach([&](qvr::Client& client) { client.send(latency_probe::make(now)); });
    latency_probe::nextRound();
}

void BridgeClientMgr::sendUpdateDeviceInfo(const DeviceID& target)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    handshake_.sendUpdateDeviceInfo(target);
}

void BridgeClientMgr::sendUpdateMeasureMeterTypes(uint64_t meterTypes)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    handshake_.sendUpdateMeasureMeterTypes(meterTypes);
}

void BridgeClientMgr::sendSendMeterData(const DeviceID& target, bool on)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    handshake_.sendSendMeterData(target, on);
}

void BridgeClientMgr::sendClearMeterClipIndicator(const DeviceID& target, const PluginID& pluginId)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    connections_.sendTo(target,
                        [&]
                        {
                            auto* clear = new ClearMeterClipIndicator();
                            clear->headerDeviceID_ = target;
                            clear->pluginID_ = pluginId;
                            return clear;
                        });
}

DeviceID BridgeClientMgr::getDeviceIDForSendCommand(DeviceID deviceId) const
{
    return matcher_.deviceIDForSend(deviceId);
}

PluginID BridgeClientMgr::getPluginIDForSendCommand(DeviceID deviceId, PluginID pluginId) const
{
    return matcher_.pluginIDForSend(deviceId, pluginId);
}

Device* BridgeClientMgr::getDeviceForReceivedCommand(DeviceID deviceId) const
{
    return matcher_.deviceForReceived(deviceId);
}

Plugin* BridgeClientMgr::getPluginForReceivedCommand(DeviceID deviceId, PluginID pluginId) const
{
    return matcher_.pluginForReceived(deviceId, pluginId);
}
