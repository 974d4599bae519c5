/*
 * Applies the commands that plug-in systems send to the attached configuration, and sends answers
 * back through the connections. handleCommand charges the sender's budget, opens a SystemUpdate on
 * the configuration and picks one handler by command type. Apart from the latency probe, which is
 * simply answered, a handler first compares the id the command claims with the sender's. It then
 * finds its target, in most cases through matcher_, since in template mode received ids differ
 * from the configuration's own. Plug-in and track lists are handed on to instanceLists_, while
 * meter levels, colours, names and flags are written here.
 */
#include "bridge/core/ReceivedCommandApplier.h"

#include <algorithm>
#include <set>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/SystemConnections.h"
#include "bridge/core/SystemPlugins.h"
#include "bridge/core/TemplateNameMatcher.h"
#include "display/QVRColours.h"
#include "foundation/Clock.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr unsigned long long kMessagesLow = kPriority_Low | kCategory_MessageProcessing;
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;
// Stands in when a meter message gives a block duration of 0; being microseconds, it becomes
// 0.023219 s.
constexpr float kDefaultBlockMicroseconds = 23219.0f;
// The meter type each value group of UpdateMeterData is applied as, in group order.
constexpr unsigned long long kGroupMeterTypes[UpdateMeterData::kNumGroups] = {1, 2, 4, 8, 16, 32, 512, 1024};

// Null when the object is not a T, whatever its commandType_ said, so handlers test the result
// before they read a field.
template <typename T> T* as(Command* command)
{
    return dynamic_cast<T*>(command);
}
} // namespace

// configuration_ is a reference to the owner's pointer, not a copy of it: a configuration attached
// or detached later is seen here without being told, and the pointer must outlive this object.
ReceivedCommandApplier::ReceivedCommandApplier(BridgeSettings& settings, Configuration* const& configuration,
                                               SystemConnections& connections,
                                               const TemplateNameMatcher& matcher, BridgeHandshake& handshake)
    : settings_(settings), configuration_(configuration), connections_(connections), matcher_(matcher),
      instanceLists_(settings, configuration, connections, matcher, handshake)
{
}

// A command without a sender id is refused even when its claimed id is null too. With
// nullMeansSender a null claim passes as the sender's own, which the commands carrying a
// headerDeviceID_ use; the others must name the sender outright.
bool ReceivedCommandApplier::claimIsSender(const Command& command, const DeviceID& claimed,
                                           bool nullMeansSender)
{
    if (!command.senderID_.isNull() &&
        (claimed == command.senderID_ || (nullMeansSender && claimed.isNull())))
        return true;
    ++refusedCommands_;
    TRACE(kBasic, "BridgeClientMgr::handleCommand - refused command %d from %s naming %s",
          static_cast<int>(command.commandType_), command.senderID_.toString().c_str(),
          claimed.toString().c_str());
    return false;
}

// Meter data and commands without a sender id pass uncharged. Zoom and collapse requests draw on
// requestBudget_ and the rest on commandBudget_, so a run of zoom requests cannot use up what a
// system needs for its plug-in lists.
bool ReceivedCommandApplier::withinBudget(const Command& command)
{
    if (command.senderID_.isNull() || command.commandType_ == UpdateMeterData::kCommandType)
        return true;
    const bool request = command.commandType_ == RequestZoomMeter::kCommandType ||
                         command.commandType_ == RequestCollapseMeter::kCommandType;
    auto& budget = request ? requestBudget_ : commandBudget_;
    if (budget.take(command.senderID_, qvr::steadyNanoseconds()))
        return true;
    const auto dropped = overBudgetCount();
    // The count covers both budgets and all senders together; tracing the 1st, 1000th, 2000th and
    // so on keeps a flood of commands from flooding the trace as well.
    if (dropped == 1 || dropped % 1000 == 0)
        TRACE(kBasic, "BridgeClientMgr::handleCommand - %s over its share, command %d dropped (%llu)",
              command.senderID_.toString().c_str(), static_cast<int>(command.commandType_),
              static_cast<unsigned long long>(dropped));
    return false;
}

void ReceivedCommandApplier::handleCommand(Command* command)
{
    // The order matters: the null test guards the dereference, and without a configuration the
    // command is ignored before it costs the sender any budget.
    if (command == nullptr || configuration_ == nullptr || !withinBudget(*command))
        return;
    // Named so that it lives until the function returns and spans the whole handler; an unnamed
    // temporary would end on this line.
    const Configuration::SystemUpdate systemUpdate(*configuration_);
    switch (command->commandType_)
    {
    case UpdateDeviceInfo::kCommandType:
        handleUpdateDeviceInfo(command);
        break;
    case UpdatePlugins::kCommandType:
        handleUpdatePlugins(command);
        break;
    case RequestZoomMeter::kCommandType:
        handleRequestZoomMeter(command);
        break;
    case ClearMeterClipIndicator::kCommandType:
        handleClearMeterClipIndicator(command);
        break;
    case UpdatePluginColor::kCommandType:
        handleUpdatePluginColor(command);
        break;
    case SystemLatencyCheck::kCommandType:
        handleSystemLatencyCheck(command);
        break;
    case UpdateMeterData::kCommandType:
        handleUpdateMeterData(command);
        break;
    case UpdateTransportState::kCommandType:
        handleUpdateTransportState(command);
        break;
    case RequestCollapseMeter::kCommandType:
        handleRequestCollapseMeter(command);
        break;
    case UpdatePluginTrackInfo::kCommandType:
        handleUpdatePluginTrackInfo(command);
        break;
    default:
        break; // GetDocumentInfo, answers and requests the bridge does not serve
    }
}

void ReceivedCommandApplier::handleUpdateDeviceInfo(Command* command)
{
    auto* info = as<UpdateDeviceInfo>(command);
    if (info == nullptr || !claimIsSender(*info, info->deviceID_, false))
        return;
    // Made well-formed once, so the client entry and the configuration's system get the same text.
    const std::string name = qvr::wellFormedText(info->name_.view());
    // Done before the template return below, because sendAllPluginStates matches clients to
    // template systems by this deviceName.
    connections_.forEach(
        [&](qvr::Client& client)
        {
            if (client.deviceID == info->deviceID_)
                client.deviceName = name;
        });
    if (matcher_.isTemplate())
        return; // a template's systems keep their names: they are the keys of the matching
    // A system may be connected without being in the configuration; then only its client entry is
    // renamed.
    if (auto* system = configuration_->getDevice(info->deviceID_))
    {
        system->setName(name);
        system->setKind(info->deviceType_);
    }
}

void ReceivedCommandApplier::handleUpdatePlugins(Command* command)
{
    auto* list = as<UpdatePlugins>(command);
    if (list != nullptr && claimIsSender(*list, list->deviceID_, false))
        instanceLists_.apply(*list);
}

// Feeds one message's levels to the level sources of the sender's plug-ins. Live ids are resolved
// through a cache per system, template ids through the matcher for each entry.
void ReceivedCommandApplier::handleUpdateMeterData(Command* command)
{
    auto* data = as<UpdateMeterData>(command);
    if (data == nullptr || !claimIsSender(*data, data->deviceID_, false))
        return;
    auto* system = matcher_.deviceForReceived(data->deviceID_);
    if (system == nullptr)
        return;
    const bool matchByName = matcher_.isTemplate();
    // Seconds covered by the block: a blockDuration_ of 10000 gives 0.01.
    const float elapsed =
        (data->blockDuration_ == 0 ? kDefaultBlockMicroseconds : static_cast<float>(data->blockDuration_)) /
        1000000.0f;
    const uint64_t mask = data->meterTypes_;
    // The count comes from the message and indexes its fixed-size arrays, so it is capped at their
    // capacity.
    const unsigned count = std::min<unsigned>(data->numPlugins_, UpdateMeterData::kMaxPlugins);
    auto& known = meterEntries_[data->deviceID_];
    // The cached Plugin pointers hold only for this system object at this plug-ins version. They
    // are dropped before any is used, as a changed list may have removed the plug-ins they point
    // to.
    if (known.system != system || known.version != system->getPluginsVersion())
    {
        known.system = system;
        known.version = system->getPluginsVersion();
        known.ids.clear();
        known.plugins.clear();
    }
    // The cache only grows: a shorter message leaves the tail for a later, longer one. New slots
    // hold a null plug-in, which forces a lookup.
    if (known.ids.size() < count)
    {
        known.ids.resize(count);
        known.plugins.resize(count, nullptr);
    }
    for (unsigned p = 0; p < count; ++p)
    {
        Plugin* plugin = nullptr;
        const PluginID& entryId = data->pluginIDs_[p];
        if (matchByName)
        {
            // Not cached: the matcher is asked for each entry of each message.
            plugin = matcher_.pluginForReceived(data->deviceID_, entryId);
            // Only the sender's own matched system may be fed.
            if (plugin != nullptr && system->findPlugin(plugin->getID()) != plugin)
                plugin = nullptr;
        }
        else if (!entryId.isNull())
        {
            // If slot 3 named the same id last time and a plug-in was found, this comparison is
            // all it costs. Another id in the slot, or an earlier lookup that found nothing,
            // searches the system again.
            if (known.plugins[p] == nullptr || known.ids[p] != entryId)
            {
                known.ids[p] = entryId;
                known.plugins[p] = system->findPlugin(entryId);
            }
            plugin = known.plugins[p];
        }
        if (plugin == nullptr)
            continue;
        const unsigned channels = std::min<unsigned>(data->numChannels_[p], UpdateMeterData::kMaxChannels);
        auto* source = plugin->getLevelSource();
        for (unsigned k = 0; k < channels; ++k)
        {
            // The message may carry more channels than the plug-in's source has, or the plug-in
            // may have no source; such channels are traced and skipped, and the rest still count.
            if (source == nullptr || k >= source->getNumChannels())
            {
                TRACE(kMessagesLow, "BridgeClientMgr::Handle - UpdateMeterData missing channel");
                continue;
            }
            // One setLevels call for each group present in the mask. With only the first and
            // seventh groups set, the source gets meter types 1 and 512, and the tables of the
            // other groups are not read.
            for (unsigned g = 0; g < UpdateMeterData::kNumGroups; ++g)
            {
                const auto& group = UpdateMeterData::kGroups[g];
                if ((mask & group.mask) == 0)
                    continue;
                const float level = data->valueTables_[group.firstTable][p][k];
                // A group without a peak table of its own passes its level as the peak too, except
                // the K meter, whose peaks are in a separate table.
                float peak = level;
                if (group.secondTable >= 0)
                    peak = data->valueTables_[group.secondTable][p][k];
                else if (group.mask == UpdateMeterData::kKMeterMask)
                    peak = data->valueTables_[UpdateMeterData::kKMeterPeakTable][p][k];
                source->setLevels(elapsed, static_cast<int>(k), level, peak, kGroupMeterTypes[g]);
            }
        }
    }
}

// Changes nothing in the configuration and checks no claimed id, as the answer goes by senderID_
// alone.
void ReceivedCommandApplier::handleSystemLatencyCheck(Command* command)
{
    auto* probe = as<SystemLatencyCheck>(command);
    if (probe == nullptr)
        return;
    TRACE(kLatency, "BridgeClientMgr::sendSystemLatencyCheckResponse");
    // Answered to the system that asked only: no system learns of another's probes.
    connections_.sendTo(probe->senderID_, [&] { return new SystemLatencyCheckResponse(*probe); });
}

// Looks up by senderID_ rather than the claimed device id, which may be null in the commands that
// use this.
Plugin* ReceivedCommandApplier::senderPlugin(const Command& command, const PluginID& pluginId) const
{
    return matcher_.pluginForReceived(command.senderID_, pluginId);
}

void ReceivedCommandApplier::handleRequestZoomMeter(Command* command)
{
    auto* request = as<RequestZoomMeter>(command);
    if (request == nullptr || !claimIsSender(*request, request->headerDeviceID_, true))
        return;
    // Zooming in first clears the flag in every system, so at most one plug-in ends up zoomed. If
    // the requested one is then not found, none is. Zooming out touches only the plug-in named.
    if (request->zoom_ != 0)
        for (const auto& system : configuration_->devices_)
            for (const auto& plugin : system->getPluginObjects())
                plugin->getTree().setProperty(Ids::pluginZoom, false, nullptr);
    if (auto* plugin = senderPlugin(*request, request->pluginID_))
        plugin->getTree().setProperty(Ids::pluginZoom, request->zoom_ != 0, nullptr);
    // Sent even when the plug-in was not found, since the loop above may have changed others.
    sendAllPluginStates(true);
}

// Unlike zoom, collapsing one plug-in leaves the others as they are.
void ReceivedCommandApplier::handleRequestCollapseMeter(Command* command)
{
    auto* request = as<RequestCollapseMeter>(command);
    if (request == nullptr || !claimIsSender(*request, request->headerDeviceID_, true))
        return;
    if (auto* plugin = senderPlugin(*request, request->pluginID_))
        plugin->getTree().setProperty(Ids::pluginCollapsed, request->collapsed_ != 0, nullptr);
    // The flag is stored in either case; only the broadcast is left out while updatingPlugins_ is
    // set.
    if (!configuration_->updatingPlugins_)
        sendAllPluginStates(false);
}

// Takes one snapshot of all plug-in states, then walks it for each client, so the configuration is
// read once however many clients there are.
void ReceivedCommandApplier::sendAllPluginStates(bool zoom)
{
    struct State
    {
        DeviceID device;
        std::string deviceName;
        bool firstOfName;
        PluginID plugin;
        std::string pluginName;
        // 1 when the property is true; 0 when it is false or was never set.
        uint8_t flag;
    };
    const auto& property = zoom ? Ids::pluginZoom : Ids::pluginCollapsed;
    std::vector<State> states;
    std::set<std::string> names;
    for (const auto& id : configuration_->getDevices())
    {
        auto* system = configuration_->getDevice(id);
        if (system == nullptr)
            continue;
        const auto deviceName = system->getName();
        // insert reports whether the name was new: of two systems both called "A", the first gets
        // true and the second false, and a template then answers with the first one's states only.
        const bool first = names.insert(deviceName).second;
        for (const auto& plugin : system->getPluginObjects())
            states.push_back(
                {id, deviceName, first, plugin->getID(), plugin->getName(),
                 static_cast<uint8_t>(static_cast<bool>(plugin->getTree().getProperty(property)) ? 1 : 0)});
    }
    const bool matchByName = matcher_.isTemplate();
    auto send = [zoom](qvr::Client& client, const DeviceID& device, const PluginID& plugin, uint8_t flag)
    { client.send(pluginStateCommand(zoom, device, plugin, flag)); };
    connections_.forEach(
        [&](qvr::Client& client)
        {
            for (const auto& state : states)
            {
                if (!matchByName)
                {
                    send(client, state.device, state.plugin, state.flag);
                    continue;
                }
                // A template answers each live system with its own ids, for the template
                // system its name matches (the first of that name, as received commands land).
                if (!state.firstOfName || state.deviceName != client.deviceName)
                    continue;
                // Translates the template's plug-in name back to the client's live id; the search
                // stops at the first live plug-in of that name, so a state is sent at most once
                // per client.
                for (const auto& [liveId, liveName] : client.pluginNames)
                    if (liveName == state.pluginName)
                    {
                        send(client, client.deviceID, liveId, state.flag);
                        break;
                    }
            }
        });
}

void ReceivedCommandApplier::handleClearMeterClipIndicator(Command* command)
{
    auto* clear = as<ClearMeterClipIndicator>(command);
    if (clear == nullptr || !claimIsSender(*clear, clear->headerDeviceID_, true))
        return;
    // A null plug-in id means the whole system, and must be handled before the single lookup
    // below.
    if (clear->pluginID_.isNull())
    {
        // Every instance of the sender: a system clears its own clips, never another's.
        if (auto* system = matcher_.deviceForReceived(clear->senderID_))
            for (const auto& plugin : system->getPluginObjects())
                if (auto* source = plugin->getLevelSource())
                    source->clearAllClips();
        return;
    }
    if (auto* plugin = senderPlugin(*clear, clear->pluginID_))
        if (auto* source = plugin->getLevelSource())
            source->clearAllClips();
}

void ReceivedCommandApplier::handleUpdatePluginColor(Command* command)
{
    auto* colour = as<UpdatePluginColor>(command);
    if (colour == nullptr || !claimIsSender(*colour, colour->headerDeviceID_, true))
        return;
    // On unless the setting says otherwise; when off, neither the plug-in's colour nor the
    // gradient list changes.
    if (!settings_.getBoolValue(BridgeClientSettingKeys::sFollowPluginColors, true))
        return;
    // Resolved before the gradient is built, so a colour for an unknown plug-in adds nothing to
    // the list.
    auto* plugin = senderPlugin(*colour, colour->pluginID_);
    if (plugin == nullptr)
        return;
    juce::ValueTree gradient(Ids::meterColor);
    const unsigned count = std::min<unsigned>(colour->numColors_, UpdatePluginColor::kMaxColors);
    for (unsigned i = 0; i < count; ++i)
    {
        juce::ValueTree stop(Ids::ColorSegment);
        stop.setProperty(Ids::x, static_cast<double>(colour->colors_[i].position_), nullptr);
        // The cast keeps all 32 bits, so 0xff00ff00 is stored as "ff00ff00".
        stop.setProperty(Ids::color, juce::String::toHexString(static_cast<int>(colour->colors_[i].color_)),
                         nullptr);
        gradient.appendChild(stop, nullptr);
    }
    // Each system adds its share of gradients at most, so no system can fill the list.
    auto& added = gradientsAdded_[colour->senderID_];
    // At the cap the list is not even asked. Below it, only a gradient that was really added
    // counts, so repeating a known colour costs the system nothing.
    if (added < kMaxGradientsPerSystem && QVRColours::addGradientsIfNotPresent(gradient))
        ++added;
    plugin->setColor(gradient);
}

// The state is kept per system, not per plug-in; a sender that matches no system is ignored.
void ReceivedCommandApplier::handleUpdateTransportState(Command* command)
{
    auto* transport = as<UpdateTransportState>(command);
    if (transport == nullptr || !claimIsSender(*transport, transport->deviceID_, false))
        return;
    if (auto* system = matcher_.deviceForReceived(transport->deviceID_))
        system->setTransportState(transport->transportState_);
}

void ReceivedCommandApplier::handleUpdatePluginTrackInfo(Command* command)
{
    auto* info = as<UpdatePluginTrackInfo>(command);
    if (info != nullptr && claimIsSender(*info, info->deviceID_, false))
        instanceLists_.apply(*info);
}
