#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "bridge/core/InstanceListApplier.h"
#include "bridge/core/SenderBudget.h"
#include "foundation/CommandHandler.h"
#include "foundation/UUID.h"

class BridgeHandshake;
class BridgeSettings;
class Configuration;
class Device;
class Plugin;
class SystemConnections;
class TemplateNameMatcher;

// What the bridge does with each command a plug-in system sends: the instance and track lists
// (InstanceListApplier), the meter data, the system's identity and the state of its
// instances. Every command is checked against the connection it arrived on: a system may
// speak only for itself, so ids that name another system are refused and traced. Each
// system's commands other than meter data are handled within a budget of its own.
// Message thread only.
class ReceivedCommandApplier : public CommandHandler
{
public:
    // Zoom and collapse requests (each answered with the state of every plug-in to every
    // system) and a system's other commands apart from meter data (whose messages its client's
    // pool bounds): beyond these budgets they are dropped and counted.
    static constexpr double kRequestBurst = 16;
    static constexpr double kRequestsPerSecond = 8;
    static constexpr double kCommandBurst = 1024;
    static constexpr double kCommandsPerSecond = 256;
    // New gradients one system may add to the process's gradient list; its later colours
    // still reach its plug-ins.
    static constexpr unsigned kMaxGradientsPerSystem = 256;

    // `configuration` is the owner's attached configuration (null when none).
    ReceivedCommandApplier(BridgeSettings& settings, Configuration* const& configuration,
                           SystemConnections& connections, const TemplateNameMatcher& matcher,
                           BridgeHandshake& handshake);

    // The command stays the caller's.
    void handleCommand(Command* command) override;

    uint64_t refusedCommandCount() const { return refusedCommands_; }
    uint64_t overBudgetCount() const { return requestBudget_.refusedCount() + commandBudget_.refusedCount(); }

private:
    // False (traced and counted) when a claimed id names another system than the sender.
    bool claimIsSender(const Command& command, const DeviceID& claimed, bool nullMeansSender);
    // False (traced now and then) when the sender has used up its budget for this command.
    bool withinBudget(const Command& command);

    void handleUpdateDeviceInfo(Command* command);
    void handleUpdatePlugins(Command* command);
    void handleUpdateMeterData(Command* command);
    void handleSystemLatencyCheck(Command* command);
    void handleRequestZoomMeter(Command* command);
    void handleRequestCollapseMeter(Command* command);
    void handleClearMeterClipIndicator(Command* command);
    void handleUpdatePluginColor(Command* command);
    void handleUpdateTransportState(Command* command);
    void handleUpdatePluginTrackInfo(Command* command);
    // Sends every plug-in's zoom (or collapse) state to every client.
    void sendAllPluginStates(bool zoom);
    // The sender's plug-in for a plug-in id of a received command, through the name matching.
    Plugin* senderPlugin(const Command& command, const PluginID& pluginId) const;

    BridgeSettings& settings_;
    Configuration* const& configuration_;
    SystemConnections& connections_;
    const TemplateNameMatcher& matcher_;
    uint64_t refusedCommands_ = 0;
    SenderBudget requestBudget_{kRequestBurst, kRequestsPerSecond};
    SenderBudget commandBudget_{kCommandBurst, kCommandsPerSecond};
    std::map<DeviceID, unsigned> gradientsAdded_;
    // A system lists the same instances in the same order in every meter message: what its
    // entries named last time, with the plug-ins found for them, while its plug-ins stay as
    // they were (the system's plug-ins version), so an entry costs one comparison of 16 bytes.
    struct MeterEntries
    {
        const Device* system = nullptr;
        uint64_t version = 0;
        std::vector<PluginID> ids;
        std::vector<Plugin*> plugins;
    };
    std::map<DeviceID, MeterEntries> meterEntries_;
    InstanceListApplier instanceLists_;
};
