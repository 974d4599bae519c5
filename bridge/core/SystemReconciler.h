#pragma once

#include <functional>

#include "foundation/UUID.h"

class Configuration;
class ReconnectPolicy;
class SystemConnections;
class SystemDiscovery;

// The once-a-second pass over the configuration and the advertised systems. A basic
// configuration's lost systems are connected again once advertised (after their retry wait)
// and lose their plug-ins while not advertised, when they are also tried where they last
// answered; a template connects the live systems its systems' names match. Message thread only.
class SystemReconciler
{
public:
    using Connect = std::function<void(const DeviceID&)>;

    SystemReconciler(SystemDiscovery& discovery, SystemConnections& connections,
                     const ReconnectPolicy& policy, Connect connect);

    void reconcileBasic(Configuration& configuration);
    void reconcileTemplate(Configuration& configuration);

private:
    bool dueForRetry(const DeviceID& id) const;

    SystemDiscovery& discovery_;
    SystemConnections& connections_;
    const ReconnectPolicy& policy_;
    Connect connect_;
};
