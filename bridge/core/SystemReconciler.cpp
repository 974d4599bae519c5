#include "bridge/core/SystemReconciler.h"

#include "bridge/core/Configuration.h"
#include "bridge/core/ReconnectPolicy.h"
#include "bridge/core/SystemConnections.h"
#include "bridge/core/SystemDiscovery.h"
#include "bridge/core/SystemPlugins.h"
#include "foundation/Clock.h"

SystemReconciler::SystemReconciler(SystemDiscovery& discovery, SystemConnections& connections,
                                   const ReconnectPolicy& policy, Connect connect)
    : discovery_(discovery), connections_(connections), policy_(policy), connect_(std::move(connect))
{
}

bool SystemReconciler::dueForRetry(const DeviceID& id) const
{
    return policy_.dueForRetry(id, discovery_.endpointsOf(id), qvr::steadyNanoseconds());
}

void SystemReconciler::reconcileTemplate(Configuration& configuration)
{
    for (const auto& [id, data] : discovery_.advertised())
    {
        if (!dueForRetry(id) || connections_.contains(id))
            continue;
        for (const auto& systemId : configuration.getDevices())
            if (auto* system = configuration.getDevice(systemId);
                system != nullptr && system->getName() == data.name)
                connect_(id);
    }
}

void SystemReconciler::reconcileBasic(Configuration& configuration)
{
    const auto retry = connections_.lostAmong(configuration.getDevices());
    if (retry.empty())
        return;
    const auto table = discovery_.advertised();
    // Systems that leave together (a studio shutting down) lose their plug-ins as one change.
    const Configuration::PluginsUpdate update(configuration);
    for (const auto& id : retry)
    {
        // Advertised is not there: a killed or crashed process leaves its advertisement behind
        // until its daemon withdraws it (a machine that went down, until the record's time to
        // live), so a system whose last connection was refused or went unanswered is offline
        // too. It keeps being retried while it is advertised, and one listed nowhere where it
        // last answered.
        if (table.count(id) != 0 && policy_.unreachable(id))
            stripPlugins(configuration, id);
        if (table.count(id) != 0)
        {
            if (!dueForRetry(id))
                continue;
            // Connecting puts a system whose connect fails at once back on the list itself.
            connections_.takeLost(id);
            connect_(id);
            continue;
        }
        // A system whose connection fell silent keeps its strips while it is listed nowhere too
        // (this machine's daemon restarted during the outage): the network is down, not the
        // system gone; a refusal where it last answered takes them away.
        if (!policy_.awaitedAfterSilence(id))
            stripPlugins(configuration, id);
        // Listed nowhere (this machine's daemon restarted, or the bridge started, while the
        // network was down; or its records ran out): tried where it last answered, the
        // question for it on the network asked meanwhile on its own schedule.
        if (policy_.triedWhenUnlisted(id) && dueForRetry(id))
        {
            connections_.takeLost(id);
            connect_(id);
        }
    }
}
