/*
 * Brings a connected system's plug-in list and track list into the configuration. Both calls look
 * up the configuration's system for the received device id and drop the message when there is
 * none. Outside a template, an instance list runs in passes under one update: unknown ids are
 * added, then formats and names are set, then plug-ins no longer listed are taken out. In a
 * template it only refills the client's name table, by which later track lists are matched. A
 * track list writes the state flags first and then, if the setting allows, reorders the plug-ins.
 */
#include "bridge/core/InstanceListApplier.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeHandshake.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/SystemConnections.h"
#include "bridge/core/SystemPlugins.h"
#include "bridge/core/TemplateNameMatcher.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kMessages = kPriority_Medium | kCategory_MessageProcessing;
} // namespace

// configuration_ is a reference to the owner's pointer, not a copy of it, so each message works on
// whichever configuration is attached at that moment.
InstanceListApplier::InstanceListApplier(BridgeSettings& settings, Configuration* const& configuration,
                                         SystemConnections& connections, const TemplateNameMatcher& matcher,
                                         BridgeHandshake& handshake)
    : settings_(settings), configuration_(configuration), connections_(connections), matcher_(matcher),
      handshake_(handshake)
{
}

void InstanceListApplier::apply(const UpdatePlugins& list)
{
    const DeviceID& id = list.deviceID_;
    auto* system = matcher_.deviceForReceived(id);
    if (system == nullptr)
        return;
    if (matcher_.isTemplate())
    {
        applyToTemplate(list);
        return;
    }
    const unsigned count = std::min<unsigned>(list.numPlugins_, UpdatePlugins::kMaxPlugins);

    // The returns above come before this hold, so each hold is paired with the resume at the end.
    // Meter data resumes only once the plug-ins it is meant for have been updated.
    handshake_.holdMeterData(id);
    applyToSystem(*system, list, count);
    configuration_->sendChangeMessage(); // the list is the system's: no edit of the engineer's
    handshake_.resumeMeterData(id);
}

void InstanceListApplier::applyToSystem(Device& system, const UpdatePlugins& list, unsigned count)
{
    const DeviceID& id = list.deviceID_;
    // Lives until the function returns, so the additions, renames and removals all fall inside one
    // update.
    const Configuration::PluginsUpdate update(*configuration_);
    std::vector<std::string> names(count);
    std::vector<std::pair<PluginID, std::string>> added;
    for (unsigned i = 0; i < count; ++i)
    {
        const auto& entry = list.plugins_[i];
        names[i] = qvr::wellFormedText(entry.name_.view());
        if (system.findPlugin(entry.pluginID_) == nullptr)
            added.emplace_back(entry.pluginID_, names[i]);
    }
    // The new ones in one go; the manager hears their nodes' zoom and collapse through its
    // root listener (a listener on each node as well would send every change twice).
    configuration_->addPlugins(id, added);
    // A new plug-in gets its format set even when its node already reads the same one:
    // setAudioChannelSetFormat also gives the level source its channel count, which comparing the
    // node's format alone would skip.
    std::unordered_set<PluginID> isNew;
    for (const auto& entry : added)
        isNew.insert(entry.first);
    for (unsigned i = 0; i < count; ++i)
    {
        const auto& entry = list.plugins_[i];
        const auto format = static_cast<AudioChannelSetFormat>(entry.channelFormat_);
        if (auto* plugin = system.findPlugin(entry.pluginID_))
        {
            if (isNew.count(entry.pluginID_) != 0 || plugin->getAudioChannelSetFormat() != format)
                plugin->setAudioChannelSetFormat(format);
            plugin->setName(names[i]);
        }
    }

    // The ids are gathered before the removal pass so that each plug-in is one quick lookup. With
    // a count of zero the set is empty, and each unlinked plug-in of the system is up for removal.
    std::unordered_set<PluginID> listed;
    for (unsigned i = 0; i < count; ++i)
        listed.insert(list.plugins_[i].pluginID_);
    for (const auto& pluginId : system.getPlugins())
    {
        if (listed.count(pluginId) != 0)
            continue;
        // A linked plug-in sits in the system's list under its own id without being in the
        // received one, so its absence there does not mean it is gone.
        if (auto* plugin = system.findPlugin(pluginId); plugin != nullptr && plugin->isLinkedPlugin())
            continue;
        removeOwnPlugin(*configuration_, id, pluginId);
    }
}

void InstanceListApplier::applyToTemplate(const UpdatePlugins& list)
{
    const unsigned count = std::min<unsigned>(list.numPlugins_, UpdatePlugins::kMaxPlugins);
    qvr::Client* client = nullptr;
    connections_.forEach(
        [&](qvr::Client& c)
        {
            if (c.deviceID == list.deviceID_)
                client = &c;
        });
    if (client == nullptr)
        return;
    // Built afresh rather than merged into the old table, so names of plug-ins that have gone do
    // not linger. If an id comes twice, the later name wins.
    std::map<PluginID, std::string> table;
    for (unsigned i = 0; i < count; ++i)
        table[list.plugins_[i].pluginID_] = qvr::wellFormedText(list.plugins_[i].name_.view());
    client->pluginNames = std::move(table);
    // Called after the table is stored, so the names to match by are in place before meter data
    // starts.
    handshake_.startMeterData(list.deviceID_);
}

void InstanceListApplier::apply(const UpdatePluginTrackInfo& info)
{
    auto* system = matcher_.deviceForReceived(info.deviceID_);
    if (system == nullptr)
        return;
    const unsigned count =
        std::min<unsigned>(info.numberOfTracks_, UpdatePluginTrackInfo::maxNumberOfTracks_);

    // The configuration's id of each entry: the received one, or in a template the id of
    // the plug-in its name matches (null when none).
    std::vector<PluginID> ids(count);
    // In a template the received id is not the configuration's. The matched plug-in counts only if
    // this very system holds it; otherwise the id stays null and the entry is skipped in the
    // passes below.
    const bool matchByName = matcher_.isTemplate();
    for (unsigned l = 0; l < count; ++l)
    {
        if (!matchByName)
            ids[l] = info.tracks_[l].pluginID_;
        else if (auto* plugin = matcher_.pluginForReceived(info.deviceID_, info.tracks_[l].pluginID_);
                 plugin != nullptr && system->findPlugin(plugin->getID()) == plugin)
            ids[l] = plugin->getID();
    }

    // A copy taken before any move. It decides which entries belong to this system, and later
    // whether its order differs from the received one.
    const auto before = system->getPlugins();
    for (unsigned l = 0; l < count; ++l)
    {
        if (ids[l].isNull() || std::find(before.begin(), before.end(), ids[l]) == before.end())
            continue;
        auto* plugin = system->findPlugin(ids[l]);
        if (plugin == nullptr)
        {
            TRACE(kMessages, "BridgeClientMgr::Handle - UpdatePluginTrackInfo - null plugin, skipping");
            continue;
        }
        const auto& track = info.tracks_[l];
        auto& node = plugin->getTree();
        // The received numbers are stored as true or false, so another non-zero value for the same
        // state is no change to the node's listeners.
        node.setProperty(Ids::pluginRecordEnabled, track.recordEnabled_ != 0, nullptr);
        node.setProperty(Ids::pluginRecordEnabledSafe, track.recordEnabledSafe_ != 0, nullptr);
        node.setProperty(Ids::pluginInputMonitoringOn, track.inputMonitoringOn_ != 0, nullptr);
        node.setProperty(Ids::plugintSoloed, track.soloed_ != 0, nullptr);
        node.setProperty(Ids::pluginSoloedSafe, track.soloedSafe_ != 0, nullptr);
        node.setProperty(Ids::pluginMuted, track.muted_ != 0, nullptr);
    }

    // The flags above are already written, so turning this setting off stops only the reordering.
    if (!settings_.getBoolValue(BridgeClientSettingKeys::sFollowPluginOrder, true))
        return;
    system->print();
    // Moves are made only if some known entry sits at another index than in the track list. With
    // A, B received and B, A held, A is found at 1 instead of 0, which is enough.
    bool differs = false;
    for (unsigned l = 0; l < count && !differs; ++l)
    {
        const auto at = std::find(before.begin(), before.end(), ids[l]);
        differs = !ids[l].isNull() && at != before.end() && static_cast<unsigned>(at - before.begin()) != l;
    }
    if (!differs)
        return;
    // Settles one index after another. With C, A, B wanted and A, B, C held, index 0 finds C at 2
    // and moves it before A, giving C, A, B; the other two then match.
    for (unsigned m = 0; m < count; ++m)
    {
        // Read again for each index because a move shifts the others. Being a copy, it also keeps
        // current[m] valid while the system's own list changes.
        const auto current = system->getPlugins();
        if (m >= current.size() || ids[m].isNull())
            continue;
        const auto at = std::find(current.begin(), current.end(), ids[m]);
        if (at == current.end())
            continue;
        const auto j = static_cast<unsigned>(at - current.begin());
        // The system moves the list entry and its node together, counting among the
        // system's plug-in nodes, so the tree's order never parts from the list's.
        if (j > m)
            system->movePluginBefore(ids[m], current[m]);
        else if (j < m)
            system->movePluginAfter(ids[m], current[m]);
    }
    system->print();
}
