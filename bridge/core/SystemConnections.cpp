/*
 * Holds the client connections to the systems, and closes those that the reconnect policy or the
 * silence watch gives up. The clients' connect and disconnect notifications are only queued, under
 * a mutex; handleConnectionEvents() takes them from there and updates the state. A closed client
 * therefore stays in clients_ until its end is handled in connectionEnded(), which also decides
 * whether the system counts as lost. The reason for a close has to be noted before that: in
 * closing_, in moved_ or in the policy.
 */
#include "bridge/core/SystemConnections.h"

#include <algorithm>

#include "bridge/core/LatencyProbe.h"
#include "bridge/core/ReconnectPolicy.h"
#include "foundation/Clock.h"
#include "foundation/NetworkRunner.h"
#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;

bool listed(const std::vector<DeviceID>& ids, const DeviceID& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}
} // namespace

// The policy must outlive this object, since the destructor calls it through clear().
SystemConnections::SystemConnections(qvr::NetworkRunner& network, qvr::QVRCommandQueue& queue,
                                     ReconnectPolicy& policy, Connected connected)
    : network_(network), queue_(queue), policy_(policy), connected_(std::move(connected))
{
}

SystemConnections::~SystemConnections()
{
    clear();
}

bool SystemConnections::open(const DeviceID& id, const asio::ip::tcp::endpoint& local,
                             std::vector<asio::ip::tcp::endpoint> endpoints, bool listed)
{
    qvr::Client::ErrorHandler* handler = this;
    auto client =
        std::make_shared<qvr::Client>(network_.context(), commandFactory_, queue_, handler, local, id);
    // An attempt that cannot even start is neither kept nor told to the policy, so it leaves no
    // attempt behind that would never end.
    if (!client->connect(endpoints))
        return false;
    clients_.push_back(client);
    // The policy knows the attempt by the client's raw pointer until attemptEnded() or
    // forgetAttempts(). The endpoints are moved only now because connect() needed them first.
    policy_.attemptStarted(client.get(), std::move(endpoints), qvr::steadyNanoseconds(), listed);
    return true;
}

qvr::Client* SystemConnections::find(const DeviceID& id) const
{
    for (const auto& client : clients_)
        if (client->deviceID == id)
            return client.get();
    return nullptr;
}

std::vector<DeviceID> SystemConnections::ids() const
{
    std::vector<DeviceID> result;
    for (const auto& client : clients_)
        result.push_back(client->deviceID);
    return result;
}

bool SystemConnections::closeForGood(const DeviceID& id)
{
    auto* client = find(id);
    if (client == nullptr)
        return false;
    // Noted before closing, so that the end is neither listed as lost nor taken by the policy for
    // a failure.
    closing_.push_back(id);
    client->close();
    return true;
}

void SystemConnections::closeAll(bool forGood)
{
    for (auto& client : clients_)
    {
        // Without forGood the ends are handled like lost connections, and the systems go into
        // lost_.
        if (forGood)
            closing_.push_back(client->deviceID);
        client->close();
    }
}

bool SystemConnections::isClosing(const DeviceID& id) const
{
    return listed(closing_, id);
}

void SystemConnections::closeSilent(int64_t nowNs)
{
    for (const auto& client : clients_)
    {
        // A client that is closed here skips the remaining checks, so it is neither announced to
        // nor probed in the same pass. Its end is only queued, so clients_ does not shrink under
        // this loop.
        if (policy_.connectOverdue(client.get(), nowNs))
        {
            // The network to a system whose connection fell silent is still down, likely.
            TRACE(kNetwork, "BridgeClientMgr - %s did not answer the connection within %d ms, closing",
                  client->deviceID.toString().c_str(), static_cast<int>(policy_.times().connect.count()));
            client->close();
            continue;
        }
        if (policy_.handshakeOverdue(client.get(), nowNs))
        {
            // Connecting to an address that swallows the attempt, or a system that accepted and
            // does not answer: given up, and retried like a lost connection.
            TRACE(kNetwork, "BridgeClientMgr - %s did not complete its handshake within %d ms, closing",
                  client->deviceID.toString().c_str(), static_cast<int>(policy_.times().handshake.count()));
            client->close();
            continue;
        }
        // The same callback runs as when the connection opened.
        if (policy_.announceAgain(client.get(), nowNs) && connected_)
            connected_(*client);
        watchSilence(*client, nowNs);
    }
}

void SystemConnections::closeMoved(const std::map<DeviceID, BonjourDeviceData>& advertised, int64_t nowNs)
{
    for (const auto& client : clients_)
    {
        const auto system = advertised.find(client->deviceID);
        // A system that is advertised nowhere has not moved as far as can be told, so its
        // connection is left alone.
        if (system == advertised.end())
            continue;
        // The clients connect over IPv4 only: only there can the system be reached elsewhere.
        std::set<BonjourDeviceData::Endpoint> reachable;
        for (const auto& endpoint : system->second.endpoints)
        {
            asio::error_code error;
            // The overload with an error code does not throw; an IPv6 address or a malformed one
            // sets the error and is left out.
            static_cast<void>(asio::ip::make_address_v4(endpoint.first, error));
            if (!error)
                reachable.insert(endpoint);
        }
        // The quiet time serves here as the time a probe gets to be answered.
        const auto quietNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(policy_.times().quiet).count();
        const bool probeUnanswered =
            silence_.probeUnanswered(client.get(), client->lastReceivedNs(), nowNs, quietNs);
        if (!policy_.movedAway(client.get(), reachable, client->lastReceivedNs(), nowNs, probeUnanswered))
            continue;
        TRACE(kNetwork, "BridgeClientMgr - %s is advertised otherwise now than when it was tried, closing",
              client->deviceID.toString().c_str());
        // Kept until the end is handled, where it sets retryNow_.
        moved_.push_back(client->deviceID);
        client->close();
    }
}

void SystemConnections::watchSilence(qvr::Client& client, int64_t nowNs)
{
    const auto nanoseconds = [](std::chrono::milliseconds duration)
    { return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(); };
    const auto& times = policy_.times();
    // Fine also covers a connection whose handshake is not done, since it is not watched yet.
    // Silent comes only once, because the watch forgets the client as it returns it.
    switch (silence_.check(&client, client.lastReceivedNs(), nowNs, nanoseconds(times.quiet),
                           nanoseconds(times.silent)))
    {
    case SilenceWatch::Verdict::Fine:
        break;
    case SilenceWatch::Verdict::Probe:
        client.send(latency_probe::make());
        break;
    case SilenceWatch::Verdict::Silent:
        // The link may be up while nothing passes: TCP would notice only after minutes, and
        // carry the data again only after its backed-off retransmissions. A new connection
        // is made instead.
        TRACE(kNetwork, "BridgeClientMgr - %s sent nothing for %d ms and answered no probe, closing",
              client.deviceID.toString().c_str(), static_cast<int>(times.silent.count()));
        // Told before the close, so that the policy already knows the reason when the end reaches
        // attemptEnded().
        policy_.closingSilent(&client);
        client.close();
        break;
    }
}

void SystemConnections::noteHandshake(const DeviceID& id)
{
    auto* client = find(id);
    if (client == nullptr)
        return;
    policy_.handshakeDone(client, id);
    // Whether the system answers probes decides whether its silence can be told from quiet.
    if (silence_.watch(client, qvr::steadyNanoseconds()))
        client->send(latency_probe::make());
}

bool SystemConnections::noteIdentity(const DeviceID& id, const DeviceID& claimed)
{
    auto* client = find(id);
    // True as well when there is no connection for the system: there is nothing to close then.
    if (client == nullptr || policy_.identityClaimed(client, claimed))
        return true;
    TRACE(kNetwork, "BridgeClientMgr - the peer tried for %s where it last answered is %s, closing",
          id.toString().c_str(), claimed.toString().c_str());
    client->close();
    return false;
}

void SystemConnections::noteProbeAnswer(const DeviceID& id)
{
    if (auto* client = find(id))
        silence_.answered(client);
}

std::vector<DeviceID> SystemConnections::lostAmong(const std::vector<DeviceID>& systems)
{
    // Systems not asked about are dropped from the list for good, not just left out of this
    // answer.
    lost_.erase(
        std::remove_if(lost_.begin(), lost_.end(), [&](const DeviceID& id) { return !listed(systems, id); }),
        lost_.end());
    return lost_;
}

void SystemConnections::takeLost(const DeviceID& id)
{
    const auto at = std::find(lost_.begin(), lost_.end(), id);
    if (at != lost_.end())
        lost_.erase(at);
}

void SystemConnections::notifiy_connected(qvr::Client* client)
{
    TRACE(kNetwork, "BridgeClientMgr::notifiy_connected %s", client->deviceID.toString().c_str());
    // The event shares ownership of the client, which thus lives until the event is handled even
    // if clients_ lets go of it first. The peer's address is read now and travels along.
    post({client->shared_from_this(), true, client->connectedAddress()});
}

void SystemConnections::notifiy_disconnected(qvr::Client* client)
{
    TRACE(kNetwork, "BridgeClientMgr::notifiy_disconnected %s", client->deviceID.toString().c_str());
    post({client->shared_from_this(), false, {}});
}

void SystemConnections::post(ConnectionEvent event)
{
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    // The tick is requested after the lock is released, so whoever handles the events need not
    // wait for it.
    network_.requestTick();
}

void SystemConnections::handleConnectionEvents()
{
    std::vector<ConnectionEvent> events;
    {
        // The queue is swapped out so that no lock is held while the events are handled. One
        // posted meanwhile waits for the next call.
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events.swap(events_);
    }
    for (const auto& event : events)
    {
        if (event.connected)
            connectionOpened(event);
        else
            connectionEnded(event.client.get());
    }
}

void SystemConnections::connectionOpened(const ConnectionEvent& event)
{
    policy_.attemptConnected(event.client.get(), event.peerAddress);
    if (connected_)
        connected_(*event.client);
}

void SystemConnections::connectionEnded(qvr::Client* client)
{
    const DeviceID id = client->deviceID;
    // Read before the id is removed from closing_ below.
    const bool closedHere = listed(closing_, id);
    const auto it =
        std::find_if(clients_.begin(), clients_.end(), [client](const auto& c) { return c.get() == client; });
    // A client that is no longer held is not reported as lost.
    if (it != clients_.end())
    {
        clients_.erase(it);
        if (!closedHere)
            lost_.push_back(id);
    }
    // The watch goes by pointer, so an entry left behind could be taken for that of a later client
    // at the same address.
    silence_.forget(client);
    if (const auto moved = std::find(moved_.begin(), moved_.end(), id); moved != moved_.end())
    {
        moved_.erase(moved);
        retryNow_ = true;
    }
    // A refusal is passed on because the policy treats it differently from a connect that went
    // unanswered.
    policy_.attemptEnded(client, id, qvr::steadyNanoseconds(), closedHere, client->connectRefused());
    // Removed last, or the system's next connection would count as closed here too when it ends.
    closing_.erase(std::remove(closing_.begin(), closing_.end(), id), closing_.end());
}

void SystemConnections::clear()
{
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // Pending events are dropped first: they hold clients too, and would otherwise be handled
        // after the state they refer to is gone.
        events_.clear();
    }
    clients_.clear();
    moved_.clear();
    // Both the watch and the policy's attempts are keyed by the pointers of the clients just
    // released, so they must go with them.
    silence_.forgetAll();
    policy_.forgetAttempts();
}
