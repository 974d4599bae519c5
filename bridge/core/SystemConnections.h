#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "bridge/core/SilenceWatch.h"
#include "foundation/Client.h"
#include "foundation/DeviceData.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

class ReconnectPolicy;

namespace qvr
{
class NetworkRunner;
}

// The TCP client of each system the bridge talks to, all run by one network runner, and the
// systems waiting to be connected again. A connection's opening and its end are reported on
// the network thread; they are only queued there, and handled on the message thread by
// handleConnectionEvents, so the list, the reconnect policy and the handshake belong to the
// message thread alone (the network thread never waits for it).
class SystemConnections : private qvr::Client::ErrorHandler
{
public:
    // Told of each connection that opened, on the message thread.
    using Connected = std::function<void(qvr::Client&)>;

    // The runner's tick is asked for after each opening or end the network thread reports.
    SystemConnections(qvr::NetworkRunner& network, qvr::QVRCommandQueue& queue, ReconnectPolicy& policy,
                      Connected connected);
    ~SystemConnections() override;

    SystemConnections(const SystemConnections&) = delete;
    SystemConnections& operator=(const SystemConnections&) = delete;

    // Starts connecting a client of the system; false (and no client) when nothing could be
    // started. `listed`: the system is listed at an address (see ReconnectPolicy::attemptStarted).
    bool open(const DeviceID& id, const asio::ip::tcp::endpoint& local,
              std::vector<asio::ip::tcp::endpoint> endpoints, bool listed = true);
    bool contains(const DeviceID& id) const { return find(id) != nullptr; }
    qvr::Client* find(const DeviceID& id) const;
    std::vector<DeviceID> ids() const;
    // Closes the system's client for good (not retried); false when there is none.
    bool closeForGood(const DeviceID& id);
    // Closes every client, for good or (stop) to be connected again.
    void closeAll(bool forGood);
    // Whether the system's client is closing for good (it leaves when its loss comes in).
    bool isClosing(const DeviceID& id) const;
    // Closes the clients whose connect or handshake is overdue, and those fallen silent
    // (probing the quiet ones, see SilenceWatch); they are retried like a lost connection.
    void closeSilent(int64_t nowNs);
    // Closes the clients whose systems are advertised (over IPv4) elsewhere now than where
    // they were connected (see ReconnectPolicy::movedAway), given the advertised systems.
    // Those systems are retried at once: takeRetryNow tells the manager so once they ended.
    void closeMoved(const std::map<DeviceID, BonjourDeviceData>& advertised, int64_t nowNs);
    bool takeRetryNow() { return std::exchange(retryNow_, false); }
    // The system sent its instance list on its current connection (the first time, it is
    // sent a latency probe).
    void noteHandshake(const DeviceID& id);
    // The peer of the system's current connection announced itself as `claimed`; a peer
    // reached where its system was not listed that names another system is closed (see
    // ReconnectPolicy::identityClaimed). False when it was.
    bool noteIdentity(const DeviceID& id, const DeviceID& claimed);
    // A latency answer came from the system on its current connection.
    void noteProbeAnswer(const DeviceID& id);

    // The systems waiting to be connected again: marked, those of `systems` listed (the others
    // are forgotten), and taken off when retried.
    void markLost(const DeviceID& id) { lost_.push_back(id); }
    std::vector<DeviceID> lostAmong(const std::vector<DeviceID>& systems);
    void takeLost(const DeviceID& id);

    // Handles the openings and ends reported since the last call. Message thread.
    void handleConnectionEvents();
    // Forgets every client and event (after the network loop stopped).
    void clear();

    template <typename Visit> void forEach(Visit&& visit) const
    {
        for (const auto& client : clients_)
            visit(*client);
    }
    // Sends what `make` builds (a new command, owned by the client then) to the system's client.
    template <typename Make> void sendTo(const DeviceID& target, Make&& make) const
    {
        for (const auto& client : clients_)
            if (client->deviceID == target)
                client->send(make());
    }

private:
    struct ConnectionEvent
    {
        std::shared_ptr<qvr::Client> client;
        bool connected = false;
        std::string peerAddress;
    };

    // Network thread.
    void notifiy_connected(qvr::Client* client) override;
    void notifiy_disconnected(qvr::Client* client) override;
    void post(ConnectionEvent event);

    void connectionOpened(const ConnectionEvent& event);
    void watchSilence(qvr::Client& client, int64_t nowNs);
    void connectionEnded(qvr::Client* client);

    qvr::NetworkRunner& network_;
    qvr::QVRCommandQueue& queue_;
    ReconnectPolicy& policy_;
    Connected connected_;
    QVRCommandFactory commandFactory_;
    std::vector<std::shared_ptr<qvr::Client>> clients_;
    SilenceWatch silence_;
    std::vector<DeviceID> closing_;
    std::vector<DeviceID> lost_;
    std::vector<DeviceID> moved_; // closed for being advertised elsewhere, not ended yet
    bool retryNow_ = false;
    std::mutex eventsMutex_;
    std::vector<ConnectionEvent> events_;
};
