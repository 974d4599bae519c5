// What the meter-data server does with the commands bridges send, and every message it
// sends apart from the meter data itself.

#include <algorithm>
#include <set>

#include "foundation/Clock.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"
#include "metering/LevelMeterSource.h"
#include "plugin/Edition.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Dispatches each received bridge command by its type code, changes instance entries or the bridge
// registry, and builds and sends the messages that follow. The make functions collect state, under
// pluginsLock_ where they read instance entries, and return a finished command, or null when there
// is nothing to tell. The send functions ignore a null command, then take sendLock_ and hand the
// message to the server if there is one. Builders release their lock before a sender takes the
// other, an order that any new message has to keep.
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;

using qvr::wallClockMilliseconds;
} // namespace

// A command is acted on only when both its type code and its class match, so a failed cast leaves
// it ignored. Zoom and collapse changes for an id that is not registered fall through withPlugin
// without effect.
void MeterDataServer::handleCommand(Command* command)
{
    if (command == nullptr)
        return;
    switch (command->commandType_)
    {
    case UpdateDeviceInfo::kCommandType:
        if (auto* info = dynamic_cast<UpdateDeviceInfo*>(command))
            registerBridge(*info);
        break;
    case UpdateZoomMeter::kCommandType:
        if (auto* zoom = dynamic_cast<UpdateZoomMeter*>(command))
            withPlugin(zoom->pluginID_, [zoom](PluginInfo& info) { info.zoom = zoom->zoom_; });
        break;
    case UpdateCollapseMeter::kCommandType:
        if (auto* collapse = dynamic_cast<UpdateCollapseMeter*>(command))
            withPlugin(collapse->pluginID_,
                       [collapse](PluginInfo& info) { info.collapsed = collapse->collapsed_; });
        break;
    case ClearMeterClipIndicator::kCommandType:
        if (auto* clear = dynamic_cast<ClearMeterClipIndicator*>(command))
        {
            {
                // A null id in the command selects every instance, any other id only its own. The
                // block ends before the echo because the echo takes sendLock_.
                std::lock_guard<std::mutex> lock(pluginsLock_);
                for (auto* info : plugins_)
                    if ((clear->pluginID_.isNull() || info->pluginID == clear->pluginID_) &&
                        info->levelSource != nullptr)
                        info->levelSource->clearAllClips();
            }
            // Echoed to every bridge, the sender included, so all of them clear too.
            sendClearMeterClipIndicator(clear->pluginID_);
        }
        break;
    case GetPluginColor::kCommandType:
        if (auto* get = dynamic_cast<GetPluginColor*>(command))
            sendPluginColor(get->pluginID_);
        break;
    case GetAllPluginColors::kCommandType:
        // Works on a returned list of ids, so pluginsLock_ is not held across the sends. Each
        // colour goes to every connection, not just to the bridge that asked.
        for (const auto& id : pluginIDs())
            sendPluginColor(id);
        break;
    case SystemLatencyCheck::kCommandType:
        if (auto* probe = dynamic_cast<SystemLatencyCheck*>(command))
        {
            TRACE(kLatency, "MeterDataServer::Handle - SystemLatencyCheck");
            TRACE(kLatency, "MeterDataServer::Handle - SystemLatencyCheck %d %d",
                  static_cast<int>(probe->counter_), static_cast<int>(probe->timeMs_));
            TRACE(kLatency, "MeterDataServer::sendSystemLatencyCheckResponse");
            sendToAll(std::make_shared<SystemLatencyCheckResponse>(*probe));
        }
        break;
    case SystemLatencyCheckResponse::kCommandType:
        if (auto* response = dynamic_cast<SystemLatencyCheckResponse*>(command))
        {
            TRACE(kLatency, "MeterDataServer::Handle - SystemLatencyCheckResponse");
            // The second number is the current wall clock minus the time carried in the response:
            // 10050 now against 10000 in the message traces 50 ms. A wall clock adjusted in
            // between shifts the result. The value is only traced and changes no state.
            TRACE(kLatency, "MeterDataServer::Handle - SystemLatencyCheckResponse %d %d",
                  static_cast<int>(response->counter_),
                  static_cast<int>(static_cast<int64_t>(wallClockMilliseconds() - response->timeMs_)));
        }
        break;
    case UpdateMeasureMeterTypes::kCommandType:
        if (auto* types = dynamic_cast<UpdateMeasureMeterTypes*>(command))
            setBridgeMeterTypes(*types);
        break;
    case SendMeterData::kCommandType:
        if (auto* send = dynamic_cast<SendMeterData*>(command))
        {
            // The flag lives in the registry, whose writes need sendLock_. Any value other than 0
            // turns meter data on for that bridge.
            std::lock_guard<std::mutex> lock(sendLock_);
            connections_.setMeterDataEnabled(send->deviceID_, send->sendMeterData_ != 0);
        }
        break;
    default:
        // RequestMeasureMeterTypes and RequestTransportState are not answered: the types
        // come with UpdateMeasureMeterTypes and the state is sent whenever it changes.
        break;
    }
}

// Only a refused registration ends without an answer. A bridge that is already registered, or that
// finds the registry full, still gets the complete state below, so a repeated announcement also
// serves as a refresh.
void MeterDataServer::registerBridge(const UpdateDeviceInfo& command)
{
    BridgeRegistry::Registration result;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        result = connections_.registerBridge(command.deviceID_, command.name_.str());
    }
    if (result == BridgeRegistry::Registration::alreadyRegistered)
        TRACE(kBasic, "MeterDataServer::handle - UpdateDeviceInfo - DeviceID already registered");
    else if (result == BridgeRegistry::Registration::full)
        TRACE(kBasic, "MeterDataServer::handle - UpdateDeviceInfo - bridge registry full, %s not registered",
              command.deviceID_.toString().c_str());

    if (result == BridgeRegistry::Registration::refused)
    {
        TRACE(kBasic, "MeterDataServer::handle - UpdateDeviceInfo - the null DeviceID is never registered");
        return;
    }

    // The answer goes to this bridge alone: the others' streams go on undisturbed.
    const DeviceID bridge = command.deviceID_;
    // The system's info goes first, then the instance list, then one colour per instance, so a
    // bridge hears of an instance before its colour. The instance id passed with each colour keeps
    // the colours of different instances apart as separate states.
    sendStateToBridge(bridge, makeUpdateDeviceInfo());
    ++updatePluginsCount_;
    sendStateToBridge(bridge, makeUpdatePlugins());
    for (const auto& id : pluginIDs())
        sendStateToBridge(bridge, makePluginColor(id), id);
}

// The new mask matters only when the registry knows the bridge; otherwise the instances keep what
// they measure. The registry lock is released first because applying the types takes pluginsLock_.
void MeterDataServer::setBridgeMeterTypes(const UpdateMeasureMeterTypes& command)
{
    bool registered;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        registered = connections_.setMeterTypeMask(command.deviceID_, command.meterTypes_);
    }
    if (registered)
        applyBridgeMeterTypes();
}

// Combines the masks of all registered bridges: with 0b0011 from one and 0b0110 from another,
// every instance is to measure 0b0111. Instances that already have this mask are left alone.
void MeterDataServer::applyBridgeMeterTypes()
{
    // Only the message thread writes the registry, so reading it here needs no lock.
    const uint64_t wanted = connections_.meterTypeUnion();
    // The processors are collected under the lock and called after it is released, so their code
    // never runs inside pluginsLock_. The pointers stay valid meanwhile because instances are also
    // removed on the message thread.
    std::vector<QVRMeterAudioProcessor*> changed;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto* info : plugins_)
            if (info->processor != nullptr && info->processor->bridgeMeterTypes_ != wanted)
                changed.push_back(info->processor);
    }
    for (auto* processor : changed)
        processor->setBridgeMeterTypes(wanted);
}

// Compares the registry with the ids of the live connections: with A, B and C registered and only
// A and C connected, B is dropped. A bridge with two connections keeps its entry until the last
// one is gone.
void MeterDataServer::removeDisconnectedBridges()
{
    if (server_ == nullptr || connections_.size() == 0)
        return;
    std::set<DeviceID> connected;
    for (const auto& connection : server_->getConnectedClients())
        connected.insert(connection->getPeerDeviceID());
    bool removed;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        removed = connections_.removeAllExcept(connected);
    }
    if (removed)
    {
        TRACE(kBasic, "MeterDataServer::removeDisconnectedBridges - %d left",
              static_cast<int>(connections_.size()));
        // The dropped bridge may have been the only one asking for some meter type, so the union
        // can shrink and the instances have to be told.
        applyBridgeMeterTypes();
    }
}

//==============================================================================
// Senders

void MeterDataServer::sendToAll(std::shared_ptr<Command> command)
{
    if (command == nullptr)
        return;
    // Taken before server_ is tested, so that the server cannot go away between the test and the
    // send.
    std::lock_guard<std::mutex> lock(sendLock_);
    if (server_ != nullptr)
        server_->send(std::move(command));
}

void MeterDataServer::sendToBridge(const DeviceID& bridge, std::shared_ptr<Command> command)
{
    if (command == nullptr)
        return;
    std::lock_guard<std::mutex> lock(sendLock_);
    if (server_ != nullptr)
        server_->sendToPeer(bridge, qvr::WireMessage::from(*command));
}

// Unlike sendToAll, this marks the message as lasting. Without a subject the state belongs to the
// whole system; with one, it belongs to that instance.
void MeterDataServer::sendStateToAll(const std::shared_ptr<Command>& command, const PluginID& subject)
{
    if (command == nullptr)
        return;
    std::lock_guard<std::mutex> lock(sendLock_);
    if (server_ != nullptr)
        server_->send(qvr::WireMessage::lasting(*command, subject));
}

void MeterDataServer::sendStateToBridge(const DeviceID& bridge, const std::shared_ptr<Command>& command,
                                        const PluginID& subject)
{
    if (command == nullptr)
        return;
    std::lock_guard<std::mutex> lock(sendLock_);
    if (server_ != nullptr)
        server_->sendToPeer(bridge, qvr::WireMessage::lasting(*command, subject));
}

std::shared_ptr<Command> MeterDataServer::makeUpdateDeviceInfo() const
{
    auto command = std::make_shared<UpdateDeviceInfo>();
    command->deviceID_ = deviceID_;
    command->name_ = deviceName_; // cut to 64 bytes
    command->deviceType_ = edition::kDeviceTypeCode;
    return command;
}

// Returns null while not listening. Entries follow the display order, and instances beyond
// kMaxPlugins are left out from the end of the list.
std::shared_ptr<Command> MeterDataServer::makeUpdatePlugins()
{
    if (server_ == nullptr)
        return nullptr;
    auto command = std::make_shared<UpdatePlugins>();
    command->deviceID_ = deviceID_;
    // Held until the return, since names, formats and level sources are all read from the shared
    // entries.
    std::lock_guard<std::mutex> lock(pluginsLock_);
    const size_t count = std::min<size_t>(plugins_.size(), UpdatePlugins::kMaxPlugins);
    command->numPlugins_ = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto* info = plugins_[i];
        auto& entry = command->plugins_[i];
        entry.pluginID_ = info->pluginID;
        entry.name_ = info->name; // cut to 64 bytes
        // Only the low byte travels: a format of 0x0102 is sent as 2, and -1 as 255.
        entry.channelFormat_ = static_cast<uint8_t>(info->channelFormat & 0xFF);
        entry.numChannels_ =
            static_cast<uint8_t>(info->levelSource != nullptr ? info->levelSource->getNumChannels() : 0);
    }
    return command;
}

// Returns null when the instance is not registered or has no valid settings, and the senders then
// send nothing.
std::shared_ptr<Command> MeterDataServer::makePluginColor(const PluginID& pluginID)
{
    juce::ValueTree settings;
    // Copying a ValueTree copies a reference to shared data, not the tree itself. The lock
    // therefore covers only fetching the handle, while the gradient below is read without it.
    withPlugin(pluginID, [&](PluginInfo& info) { settings = info.settings; });
    if (!settings.isValid())
        return nullptr;

    auto command = std::make_shared<UpdatePluginColor>();
    command->headerDeviceID_ = deviceID_;
    command->pluginID_ = pluginID;
    command->numColors_ = 0;
    // Settings without a gradient still produce a message, with zero colours.
    const auto gradient = settings.getChildWithName(Ids::meterColor);
    if (gradient.isValid())
    {
        const int count =
            std::min(gradient.getNumChildren(), static_cast<int>(UpdatePluginColor::kMaxColors));
        for (int i = 0; i < count; ++i)
        {
            const auto segment = gradient.getChild(i);
            command->colors_[i].position_ =
                static_cast<float>(static_cast<double>(segment.getProperty(Ids::x)));
            // The colour is stored as hexadecimal ARGB text: "ff00ff00" becomes 0xff00ff00, opaque
            // green.
            command->colors_[i].color_ =
                juce::Colour::fromString(segment.getProperty(Ids::color).toString()).getARGB();
        }
        command->numColors_ = static_cast<uint32_t>(count);
    }
    return command;
}

void MeterDataServer::sendUpdateDeviceInfo()
{
    sendStateToAll(makeUpdateDeviceInfo());
}

void MeterDataServer::sendUpdatePlugins()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    ++updatePluginsCount_;
    sendStateToAll(makeUpdatePlugins());
}

void MeterDataServer::sendPluginColor(const PluginID& pluginID)
{
    sendStateToAll(makePluginColor(pluginID), pluginID);
}

void MeterDataServer::sendClearMeterClipIndicator(const PluginID& pluginID)
{
    auto command = std::make_shared<ClearMeterClipIndicator>();
    command->headerDeviceID_ = deviceID_;
    command->pluginID_ = pluginID;
    sendToAll(std::move(command));
}

void MeterDataServer::sendSystemLatencyCheck()
{
    TRACE(kLatency, "MeterDataServer::sendSystemLatencyCheck");
    auto command = std::make_shared<SystemLatencyCheck>();
    // The first probe carries 0, the next 1, and after 4294967295 the count wraps to 0. It
    // advances even when no server is there to send the probe.
    command->counter_ = latencyProbeCounter_++;
    command->timeMs_ = wallClockMilliseconds();
    sendToAll(std::move(command));
}

// The first instance in the list speaks for the whole host, and only a change is sent. Readings of
// stopped, playing, playing, stopped send nothing, 3, nothing, 1, because lastPlaying_ starts as
// false.
void MeterDataServer::sendTransportState()
{
    QVRMeterAudioProcessor* first = nullptr;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        if (!plugins_.empty())
            first = plugins_.front()->processor;
    }
    if (first == nullptr)
        return;
    const bool playing = first->isPlaying();
    if (playing == lastPlaying_)
        return;
    lastPlaying_ = playing;
    transportState_ = playing ? kTransportPlaying : kTransportStopped;
    auto command = std::make_shared<UpdateTransportState>();
    command->deviceID_ = deviceID_;
    command->transportState_ = transportState_;
    sendStateToAll(command);
}
