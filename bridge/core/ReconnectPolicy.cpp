#include "bridge/core/ReconnectPolicy.h"

#include <algorithm>
#include <optional>

#include "foundation/Client.h"
#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;

// The system's takeover of the id from the stale end of the old connection takes a second;
// announced every quarter second, the bridge is in soon after.
constexpr int64_t kAnnounceAgainNs = 250000000LL;

int64_t nanoseconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}
} // namespace

std::vector<asio::ip::tcp::endpoint>
ReconnectPolicy::endpointsToTry(const DeviceID& id, std::vector<asio::ip::tcp::endpoint> endpoints,
                                int64_t nowNs) const
{
    return loyalEndpoints(id, std::move(endpoints), nowNs, true);
}

std::vector<asio::ip::tcp::endpoint>
ReconnectPolicy::loyalEndpoints(const DeviceID& id, std::vector<asio::ip::tcp::endpoint> endpoints,
                                int64_t nowNs, bool traceSkipped) const
{
    const auto known = known_.find(id);
    if (known == known_.end() || known->second.address.empty())
        return endpoints;
    const auto& system = known->second;
    if (endpoints.empty() && !system.connected && system.answeredAt.port() != 0 &&
        system.answeredAt.address().to_string() != system.movedFrom)
    {
        // Advertised at no address: its address record may have run out in the daemon's cache
        // while the network was down (nothing refreshes it then, and nothing announces it again
        // when the network is back). It is most likely still where it answered.
        if (traceSkipped)
            TRACE(kBasic, "BridgeClientMgr::addClient - %s is advertised at no address, trying %s:%d",
                  id.toString().c_str(), system.address.c_str(), int(system.answeredAt.port()));
        return {system.answeredAt};
    }
    if (!system.movedFrom.empty())
    {
        // Not where it moved away from while it is advertised elsewhere: that address may stay
        // listed until the daemons' caches let it go.
        const auto left = [&](const auto& endpoint)
        { return endpoint.address().to_string() == system.movedFrom; };
        if (!std::all_of(endpoints.begin(), endpoints.end(), left))
            endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(), left), endpoints.end());
    }
    std::vector<asio::ip::tcp::endpoint> home;
    std::vector<asio::ip::tcp::endpoint> elsewhere;
    for (const auto& endpoint : endpoints)
        (endpoint.address().to_string() == system.address ? home : elsewhere).push_back(endpoint);
    if (home.empty())
    {
        // No longer advertised where it answered (a DHCP renewal, a change of network): it is
        // where it is advertised now.
        if (traceSkipped && !elsewhere.empty())
            TRACE(kBasic, "BridgeClientMgr::addClient - %s is no longer advertised at %s, trying %s",
                  id.toString().c_str(), system.address.c_str(),
                  elsewhere.front().address().to_string().c_str());
        return elsewhere;
    }
    if (!system.connected && nowNs - system.lostNs > nanoseconds(times_.addressLoyalty))
    {
        // Gone from its address for long enough: it may have moved.
        home.insert(home.end(), elsewhere.begin(), elsewhere.end());
        return home;
    }
    // An impostor of the system, or the system on another interface: either way it answered here.
    if (traceSkipped)
        for (const auto& endpoint : elsewhere)
            TRACE(kBasic, "BridgeClientMgr::addClient - %s is known at %s, not trying %s",
                  id.toString().c_str(), system.address.c_str(), endpoint.address().to_string().c_str());
    return home;
}

void ReconnectPolicy::remember(const DeviceID& id, const asio::ip::tcp::endpoint& answeredAt)
{
    if (known_.count(id) != 0 || answeredAt.port() == 0)
        return;
    auto& system = known_[id];
    system.address = answeredAt.address().to_string();
    system.answeredAt = answeredAt;
    // Gone since then (lostNs 0, long past its address loyalty) and looked for as one whose
    // connection fell silent: the network to it may be down right now.
    system.lostSilent = true;
}

asio::ip::tcp::endpoint ReconnectPolicy::answeredAt(const DeviceID& id) const
{
    const auto known = known_.find(id);
    return known != known_.end() ? known->second.answeredAt : asio::ip::tcp::endpoint();
}

bool ReconnectPolicy::connected(const DeviceID& id) const
{
    const auto known = known_.find(id);
    return known != known_.end() && known->second.connected;
}

bool ReconnectPolicy::triedWhenUnlisted(const DeviceID& id) const
{
    return !loyalEndpoints(id, {}, 0, false).empty();
}

bool ReconnectPolicy::awaitedAfterSilence(const DeviceID& id) const
{
    const auto known = known_.find(id);
    return known != known_.end() && !known->second.connected && known->second.lostSilent &&
           known->second.failures == 0;
}

bool ReconnectPolicy::identityClaimed(const qvr::Client* client, const DeviceID& claimed)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end())
        return true;
    if (claimed == attempt->second.id)
    {
        attempt->second.proven = true;
        return true;
    }
    if (!attempt->second.unlisted)
        return true; // where the system is listed: its commands are refused one by one
    attempt->second.closing = true;
    return false;
}

bool ReconnectPolicy::dueForRetry(const DeviceID& id, const std::vector<asio::ip::tcp::endpoint>& advertised,
                                  int64_t nowNs) const
{
    const auto known = known_.find(id);
    if (known == known_.end() || nowNs >= known->second.retryAtNs)
        return true;
    // The wait was earned at the endpoints that failed (a killed process's lingering
    // advertisement); the system advertised anew where it would be tried is a new chance.
    const auto& failedAt = known->second.failedAt;
    const auto candidates = loyalEndpoints(id, advertised, nowNs, false);
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const auto& endpoint)
                       { return std::find(failedAt.begin(), failedAt.end(), endpoint) == failedAt.end(); });
}

bool ReconnectPolicy::unreachable(const DeviceID& id) const
{
    const auto known = known_.find(id);
    return known != known_.end() && known->second.failures > 0;
}

void ReconnectPolicy::attemptStarted(const qvr::Client* client,
                                     std::vector<asio::ip::tcp::endpoint> endpoints, int64_t nowNs,
                                     bool listed)
{
    auto& attempt = attempts_[client];
    attempt.id = client->deviceID;
    attempt.startedNs = nowNs;
    attempt.endpoints = std::move(endpoints);
    attempt.unlisted = !listed;
}

void ReconnectPolicy::attemptConnected(const qvr::Client* client, const std::string& peerAddress)
{
    const auto attempt = attempts_.find(client);
    if (attempt == attempts_.end())
        return;
    attempt->second.address = peerAddress;
    attempt->second.connected = true;
}

bool ReconnectPolicy::announceAgain(const qvr::Client* client, int64_t nowNs)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end() || !attempt->second.connected || attempt->second.answered ||
        attempt->second.closing)
        return false;
    const auto known = known_.find(attempt->second.id);
    if (known == known_.end() || !known->second.lostSilent)
        return false;
    if (attempt->second.announcedNs == 0)
    {
        attempt->second.announcedNs = nowNs; // announced when it connected
        return false;
    }
    if (nowNs - attempt->second.announcedNs < kAnnounceAgainNs)
        return false;
    attempt->second.announcedNs = nowNs;
    return true;
}

void ReconnectPolicy::handshakeDone(const qvr::Client* client, const DeviceID& id)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end() || attempt->second.answered ||
        (attempt->second.unlisted && !attempt->second.proven))
        return;
    attempt->second.answered = true;
    auto& system = known_[id];
    if (!attempt->second.address.empty())
    {
        system.address = attempt->second.address;
        for (const auto& endpoint : attempt->second.endpoints)
            if (endpoint.address().to_string() == system.address)
            {
                system.answeredAt = endpoint;
                break;
            }
    }
    system.connected = true;
    system.lostSilent = false;
    system.movedFrom.clear();
    system.failures = 0;
    system.retryAtNs = 0;
}

bool ReconnectPolicy::handshakeOverdue(const qvr::Client* client, int64_t nowNs)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end() || attempt->second.answered || attempt->second.closing ||
        nowNs - attempt->second.startedNs <= nanoseconds(times_.handshake))
        return false;
    attempt->second.closing = true;
    return true;
}

bool ReconnectPolicy::connectOverdue(const qvr::Client* client, int64_t nowNs)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end() || attempt->second.connected || attempt->second.closing ||
        nowNs - attempt->second.startedNs <= nanoseconds(times_.connect))
        return false;
    const auto known = known_.find(attempt->second.id);
    if (known == known_.end() || !known->second.lostSilent)
        return false;
    attempt->second.closing = true;
    attempt->second.unanswered = true;
    return true;
}

void ReconnectPolicy::closingSilent(const qvr::Client* client)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end())
        return;
    attempt->second.closing = true;
    attempt->second.silent = true;
}

bool ReconnectPolicy::movedAway(const qvr::Client* client,
                                const std::set<std::pair<std::string, uint16_t>>& advertised, int64_t heardNs,
                                int64_t nowNs, bool probeUnanswered)
{
    auto attempt = attempts_.find(client);
    if (attempt == attempts_.end() || attempt->second.closing || advertised.empty())
        return false;
    auto& tried = attempt->second;
    const auto advertisedAt = [&](const std::string& address, std::optional<uint16_t> port)
    {
        return std::any_of(advertised.begin(), advertised.end(),
                           [&](const auto& endpoint)
                           { return endpoint.first == address && (!port || endpoint.second == *port); });
    };
    const auto known = known_.find(tried.id);
    std::string from;
    if (tried.connected)
    {
        if (tried.address.empty())
            return false;
        const bool elsewhere =
            std::any_of(advertised.begin(), advertised.end(),
                        [&](const auto& endpoint) { return endpoint.first != tried.address; });
        const bool quiet = nowNs - std::max(heardNs, tried.startedNs) >= nanoseconds(times_.quiet);
        if (!(quiet && (!advertisedAt(tried.address, std::nullopt) || (elsewhere && probeUnanswered))))
            return false;
        from = tried.address;
    }
    else if (!tried.unlisted)
    {
        const auto isAdvertised = [&](const auto& endpoint)
        { return advertisedAt(endpoint.address().to_string(), endpoint.port()); };
        const bool triedAdvertised =
            std::any_of(tried.endpoints.begin(), tried.endpoints.end(), isAdvertised);
        // Tried, among others, where it is no longer advertised (its machine's address changed
        // again meanwhile): a connect there may hang for seconds before the next one is tried.
        const bool triedGone = !std::all_of(tried.endpoints.begin(), tried.endpoints.end(), isAdvertised);
        // An address it is tried at now, or the one it moved away from, is no new chance.
        const std::string left = known != known_.end() ? known->second.movedFrom : std::string();
        const bool untried = std::any_of(
            advertised.begin(), advertised.end(),
            [&](const auto& endpoint)
            {
                return endpoint.first != left &&
                       std::none_of(tried.endpoints.begin(), tried.endpoints.end(),
                                    [&](const auto& t) { return t.address().to_string() == endpoint.first; });
            });
        const bool lostSilent = known != known_.end() && known->second.lostSilent;
        if (triedAdvertised && !(lostSilent && untried))
        {
            if (!triedGone)
                return false;
            // Tried again where it is advertised still; it left no address behind.
        }
        else if (known != known_.end())
        {
            from = known->second.address;
        }
    }
    tried.closing = true;
    tried.moved = true;
    tried.movedFrom = from;
    return true;
}

void ReconnectPolicy::attemptEnded(const qvr::Client* client, const DeviceID& id, int64_t nowNs,
                                   bool closedHere, bool refused)
{
    const auto attempt = attempts_.find(client);
    if (attempt == attempts_.end())
        return;
    auto& system = known_[id];
    if (attempt->second.moved && !attempt->second.movedFrom.empty())
        system.movedFrom = attempt->second.movedFrom;
    if (attempt->second.answered)
    {
        system.connected = false;
        system.lostNs = nowNs;
        // A system that moved still holds the bridge's id on its end of the old connection,
        // as one whose connection fell silent does: looked for the same way.
        system.lostSilent = attempt->second.silent || attempt->second.moved;
    }
    else if (attempt->second.moved)
    {
        // Given up here for where the system is advertised now: no failure of the system's.
        system.retryAtNs = 0;
    }
    else if (system.lostSilent && !closedHere && !attempt->second.connected && !refused)
    {
        // The network to it is still down, most likely: no failure of the system's, and the
        // next try comes at the next pass.
        system.retryAtNs = 0;
        TRACE(kNetwork, "BridgeClientMgr::notifiy_disconnected - %s not reached (%s), tried again",
              id.toString().c_str(),
              attempt->second.unanswered ? "no answer in time" : "ended without a refusal");
    }
    else if (!closedHere)
    {
        // Refused, silent or unreachable: each further try at the same endpoints waits twice as
        // long, up to the cap; failing at other endpoints starts the count again.
        const bool sameEndpoints = attempt->second.endpoints == system.failedAt;
        system.failedAt = attempt->second.endpoints;
        system.failures = sameEndpoints ? std::min(system.failures + 1, 30) : 1;
        const auto wait = std::min<int64_t>(times_.retryBase.count() << std::min(system.failures - 1, 20),
                                            times_.retryCap.count());
        system.retryAtNs = nowNs + wait * 1000000LL;
        TRACE(kNetwork,
              "BridgeClientMgr::notifiy_disconnected - %s ended before its handshake (%d in a row), "
              "next try in %d ms",
              id.toString().c_str(), system.failures, static_cast<int>(wait));
    }
    attempts_.erase(attempt);
}
