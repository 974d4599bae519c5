#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <asio.hpp>

#include "foundation/UUID.h"

namespace qvr
{
class Client;
}

// What the client manager remembers of each system's connections, and what it decides from
// that. A connection counts once its system has sent its instance list (the end of the
// handshake); one that has not by Times::handshake is given up. A system whose connections
// keep ending before their handshake waits longer and longer (bounded) for its next try; that
// wait is for the endpoints that failed: a system advertised at an endpoint it was not tried at
// (a restarted process on its new port) is tried at once. A system that has answered at one
// address is looked for there only, for addressLoyalty after it was last connected there, as
// long as it is still advertised there: one no longer advertised at that address (a DHCP
// renewal, a change of network) is looked for where it is advertised now, and one advertised
// at no address at all (its address record ran out during an outage) where it last answered.
// A system whose connection fell silent (the network between may drop everything while its
// links stay up) is looked for at a steady pace instead: an attempt it does not answer within
// Times::connect is given up and made again at the next pass, counting as no failure, so it
// is metered again soon after the network is back and keeps its plug-ins meanwhile. A system
// listed nowhere (the bridge, or its machine's daemon, started while the network was down) is
// looked for the same way where it last answered, in this run or an earlier one, and a peer
// reached there counts only once it has announced itself as that system.
// Message thread only.
class ReconnectPolicy
{
public:
    struct Times
    {
        // A connection whose system has not sent its instance list by then is closed.
        std::chrono::milliseconds handshake{10000};
        // After n failed connections in a row a system waits retryBase * 2^(n-1), at most retryCap.
        std::chrono::milliseconds retryBase{1000};
        std::chrono::milliseconds retryCap{16000};
        // How long a system is looked for only at the address it last answered at.
        std::chrono::milliseconds addressLoyalty{30000};
        // A connection quiet this long is probed (see SilenceWatch), and one of a system that
        // answers probes is given up once nothing at all came for `silent`: longer than TCP's
        // third retransmission after a sub-second partition (0.2 + 0.4 + 0.8 s), which so
        // changes nothing; short enough that when a longer one ends, new connections are
        // already being tried (TCP's next retransmission may be half a minute away).
        std::chrono::milliseconds quiet{500};
        std::chrono::milliseconds silent{2000};
        // An attempt to reach a system whose connection fell silent that is not connected by
        // then is made again (a LAN answers a connect in milliseconds; the kernel's own
        // second try of the SYN, at 1 s, still falls within).
        std::chrono::milliseconds connect{1500};
    };

    void setTimes(const Times& times) { times_ = times; }

    // Where the system answered in an earlier run (see SystemEndpointsFile), for a system this
    // run knows nothing of yet: it is looked for there as one whose connection fell silent is
    // (at a steady pace, an unanswered try no failure), until it answers somewhere.
    void remember(const DeviceID& id, const asio::ip::tcp::endpoint& answeredAt);
    // Where the system last completed its handshake; port 0 when nowhere yet.
    asio::ip::tcp::endpoint answeredAt(const DeviceID& id) const;
    // Whether the system's current connection has completed its handshake.
    bool connected(const DeviceID& id) const;
    // Whether the system can be tried while it is listed nowhere: at where it last answered.
    bool triedWhenUnlisted(const DeviceID& id) const;
    // Whether its last connection fell silent and nothing refused it since: the network to it
    // is down, most likely, not the system gone.
    bool awaitedAfterSilence(const DeviceID& id) const;

    // The endpoints to try for a system: only those at its known address while it is owed
    // loyalty there and advertised there (the others are traced); advertised at none, the
    // endpoint it last answered at.
    std::vector<asio::ip::tcp::endpoint>
    endpointsToTry(const DeviceID& id, std::vector<asio::ip::tcp::endpoint> endpoints, int64_t nowNs) const;
    // Due once its wait is over, or at once when it is advertised at an endpoint that its
    // failed connections were not made to.
    bool dueForRetry(const DeviceID& id, const std::vector<asio::ip::tcp::endpoint>& advertised,
                     int64_t nowNs) const;
    // Its last connection ended before the handshake (refused, unanswered or silent).
    bool unreachable(const DeviceID& id) const;

    // `listed`: the system was listed at an address then (not tried only where it last answered).
    void attemptStarted(const qvr::Client* client, std::vector<asio::ip::tcp::endpoint> endpoints,
                        int64_t nowNs, bool listed = true);
    void attemptConnected(const qvr::Client* client, const std::string& peerAddress);
    // The system sent its instance list on this connection: it counts, unless the connection
    // was made where the system was not listed (where it last answered) and the peer has not
    // proved to be the system there (see identityClaimed).
    void handshakeDone(const qvr::Client* client, const DeviceID& id);
    // The peer announced itself (UpdateDeviceInfo) as `claimed`. False when it must be closed:
    // a peer reached where its system was not listed that names another system (another
    // program took the address or the port since) is no way to that system.
    bool identityClaimed(const qvr::Client* client, const DeviceID& claimed);
    // Whether the connection's handshake is overdue, or its connect is (a system looked for
    // after a silent connection); it is then counted as closing, and reported once.
    bool handshakeOverdue(const qvr::Client* client, int64_t nowNs);
    bool connectOverdue(const qvr::Client* client, int64_t nowNs);
    // The manager gives the connection up because it fell silent.
    void closingSilent(const qvr::Client* client);
    // Whether the system of the connection has moved to where it is advertised (over IPv4,
    // `advertised`) now, its machine's address changed (a DHCP renewal, another network):
    // - connected, it has been quiet for Times::quiet and is no longer advertised at the
    //   connection's address, or it is advertised elsewhere too and has not answered a probe
    //   sent Times::quiet ago (`probeUnanswered`; the old address may stay listed for a few
    //   seconds, until the daemons' caches let it go); a connection that carries data is kept;
    // - connecting, made while the system was listed at no address and it is listed again
    //   (the network is back: a new attempt goes out at once rather than on the kernel's
    //   next retransmission), one of its endpoints is advertised no more while the system is
    //   advertised (the address changed twice in a row), or its system's last connection fell
    //   silent and it is advertised at an address not tried now.
    // It is then counted as closing, reported once; its end is no failure, and the system is
    // tried at once where it is advertised now, not at the address it left.
    bool movedAway(const qvr::Client* client, const std::set<std::pair<std::string, uint16_t>>& advertised,
                   int64_t heardNs, int64_t nowNs, bool probeUnanswered);
    // Whether to announce the bridge again on a connection whose system has not answered
    // yet, every quarter second, to a system whose last connection fell silent: the system refuses
    // the bridge's id while its end of that connection still holds it, and frees it only
    // once the old end fails its takeover probe.
    bool announceAgain(const qvr::Client* client, int64_t nowNs);
    // The connection ended: a lost system, or one more failure before its handshake. A
    // connection this manager closed itself (a configuration detached) is no failure, and
    // neither is a connect to a system whose connection fell silent that ended unanswered or
    // unrouted rather than refused (`refused`): a partition that drops everything, address
    // resolution too, ends such connects with "no route to host" before their time is up.
    void attemptEnded(const qvr::Client* client, const DeviceID& id, int64_t nowNs, bool closedHere,
                      bool refused = false);
    void forgetAttempts() { attempts_.clear(); }

    const Times& times() const { return times_; }

private:
    struct Attempt
    {
        DeviceID id;
        int64_t startedNs = 0;
        std::vector<asio::ip::tcp::endpoint> endpoints; // tried
        std::string address;                            // the peer's, once connected
        bool connected = false;
        bool answered = false;
        bool closing = false;
        bool silent = false;     // given up as silent after its handshake
        bool unanswered = false; // its connect was given up
        bool moved = false;      // given up: its system is advertised elsewhere now
        bool unlisted = false;   // made while its system was listed at no address
        bool proven = false;     // its peer announced itself as the system
        std::string movedFrom;   // the address it left
        int64_t announcedNs = 0;
    };
    struct KnownSystem
    {
        std::string address;                // where it last completed a handshake
        asio::ip::tcp::endpoint answeredAt; // and the endpoint (port 0: none yet)
        bool connected = false;
        bool lostSilent = false; // its last connection fell silent; no handshake since
        std::string movedFrom;   // the address it moved away from; no handshake since
        int64_t lostNs = 0;
        int failures = 0; // connections in a row that ended before the handshake did
        int64_t retryAtNs = 0;
        std::vector<asio::ip::tcp::endpoint> failedAt; // the endpoints of those connections
    };

    std::vector<asio::ip::tcp::endpoint> loyalEndpoints(const DeviceID& id,
                                                        std::vector<asio::ip::tcp::endpoint> endpoints,
                                                        int64_t nowNs, bool traceSkipped) const;

    Times times_;
    std::map<const qvr::Client*, Attempt> attempts_;
    std::map<DeviceID, KnownSystem> known_;
};
