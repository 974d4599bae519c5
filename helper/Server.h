#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <asio.hpp>

#include "foundation/Command.h"
#include "foundation/CommandFactory.h"
#include "foundation/MpmcQueue.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

namespace qvr
{
class ClientConnection;

// One serialised message, shared read-only by every connection that sends it: a message sent
// to many peers is written once, and what waits in a send ring is its bytes (at most 32 KiB),
// not the command object it was made from.
class WireMessage
{
public:
    using Clock = std::chrono::steady_clock;

    // Null when the command does not fit the largest message (its writer traced why).
    static std::shared_ptr<const WireMessage> from(const Command& command);
    // A message worth writing only while it is fresh (meter data shows now): a connection
    // whose peer has not taken it within lifetime of its making drops it unwritten.
    static std::shared_ptr<const WireMessage> perishable(const Command& command, Clock::duration lifetime);
    // A message that states the latest of something a peer must never miss (its instance
    // list, device info, an instance's colour): a connection whose ring is full keeps the
    // latest one of each kind (command id and subject) aside, and sends it as soon as the
    // ring has room, before anything newer.
    static std::shared_ptr<const WireMessage> lasting(const Command& command, const PluginID& subject = {});

    const char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    uint16_t commandType() const { return commandType_; }
    bool isStale(Clock::time_point now) const { return now > staleAfter_; }
    bool isLasting() const { return lasting_; }
    // Whether the other states the same thing (so the later one replaces it).
    bool statesSameAs(const WireMessage& other) const
    {
        return commandType_ == other.commandType_ && subject_ == other.subject_;
    }

private:
    static std::shared_ptr<WireMessage> build(const Command& command);

    std::vector<char> bytes_;
    uint16_t commandType_ = 0;
    Clock::time_point staleAfter_ = Clock::time_point::max();
    bool lasting_ = false;
    PluginID subject_;
};
using SharedWireMessage = std::shared_ptr<const WireMessage>;

// How a connection tells its server that its reading or writing failed, and asks whether
// its peer may take a DeviceID.
class ClientNotificationHandler
{
public:
    virtual ~ClientNotificationHandler() = default;
    virtual void handleError(ClientConnection* connection) = 0;
    // False when another live connection already speaks for that id.
    virtual bool claimPeerID(ClientConnection*, const DeviceID&) { return true; }
};

// Asynchronous TCP server: listens on one endpoint, accepts any number of peers, queues what
// they send into the owner's receive queue and hands each sent command to every peer's own
// send ring. All socket work runs on the owner's io_context thread.
class Server : public ClientNotificationHandler
{
public:
    // Opens, binds and listens (port 0: the system chooses); throws std::system_error naming
    // the failed step. The io_context must be run by the owner's network thread.
    // handledCommands: the ids the owner acts on; the others are dropped on the network thread
    // before any object is built. Empty: every id the factory knows.
    Server(asio::io_context& ioContext, const asio::ip::tcp::endpoint& endpoint, CommandFactory* factory,
           QVRCommandQueue* queue, const std::vector<uint16_t>& handledCommands = {});
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The bound port; throws std::system_error when the socket cannot report it.
    unsigned short getPort();

    // Hands the command to every connection; never waits for the network. Any thread.
    void send(std::shared_ptr<Command> command);
    void send(SharedWireMessage message);
    // To the connection whose peer announced this DeviceID (nothing when there is none).
    void sendToPeer(const DeviceID& peer, SharedWireMessage message);
    // To the given connections, with one step on the network thread for all of them.
    void sendToEach(std::vector<std::shared_ptr<ClientConnection>> connections, SharedWireMessage message);

    std::vector<std::shared_ptr<ClientConnection>> getConnectedClients();
    bool hasClients() const { return hasClients_.load(); }

    // At most this many connections that have not announced a DeviceID (a bridge's
    // UpdateDeviceInfo) are kept: each one more closes the oldest of them. Each such peer
    // costs the meter stream's sends, and a peer that never announces itself is no bridge.
    // Unlimited unless the owner sets it (the helper's peers never announce a bridge). Any
    // thread; applies from the next accepted connection.
    void setUnannouncedLimit(size_t limit) { unannouncedLimit_.store(limit); }

    // Closes every connection and the acceptor; returns after at least 250 ms, once the
    // acceptor is closed. Called once by the owner before it deletes the server.
    void stop();

    void handleError(ClientConnection* connection) override;
    // A claim of an id that a live connection holds is refused; with a takeover probe set,
    // the holder is then sent the probe, and a holder that sends nothing back within the
    // answer time is closed, which frees the id for the claimant's next try.
    bool claimPeerID(ClientConnection* connection, const DeviceID& id) override;
    // The message a holder must answer (any message counts) and the time it has. Any thread.
    void setTakeoverProbe(std::function<SharedWireMessage()> makeProbe, std::chrono::milliseconds answerTime);

private:
    // Shared with every pending accept, so a completion that runs after the server has gone
    // finds out instead of touching freed memory.
    struct Life
    {
        std::mutex mutex;
        Server* server = nullptr;
    };

    void do_accept();
    void onAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void closeAll();
    // Under mutex_, network thread.
    void closeOldestUnannouncedBeyondLimit();
    void runOnNetworkThread(const std::function<void()>& step);

    std::mutex mutex_;
    std::vector<std::shared_ptr<ClientConnection>> clients_;
    std::atomic<bool> hasClients_{false};
    asio::io_context& io_context_;
    CommandFactory* factory_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    QVRCommandQueue* queue_;
    std::shared_ptr<const std::vector<bool>> handledCommands_;
    // Which connection speaks for which bridge; under mutex_.
    std::map<DeviceID, ClientConnection*> peers_;
    // Under mutex_.
    std::function<SharedWireMessage()> makeProbe_;
    std::chrono::milliseconds probeAnswerTime_{0};
    std::atomic<size_t> unannouncedLimit_{SIZE_MAX};
    uint64_t unannouncedClosed_ = 0;

    // Connections already removed from clients_ whose other chain may still report; stop()
    // detaches them too, so no report reaches a deleted server.
    std::vector<std::weak_ptr<ClientConnection>> removedClients_;
    std::shared_ptr<Life> life_;
};

// One accepted peer: reads framed commands into the server's receive queue and writes the
// messages handed to it, one at a time, from its own ring of 100. A full ring drops a
// message, unless it is lasting: the latest of each such kind waits aside until the ring has
// room, so a peer that stalled still ends with the state it was last sent. A perishable message that
// waited in the ring past its lifetime is dropped there, and the socket keeps at most
// kUnsentBytesLimit bytes that the network has not taken: after a stall (a cable pulled and
// put back, the connection kept) the peer gets what is new, not the stall replayed.
//
// What one peer can take from the others is bounded: it holds at most kQueueShare commands
// in the owner's receive queue (beyond that it is not read until the owner has handled one
// of them, traced), a message it
// has begun must be complete within kMessageTimeLimit, and a bridge command on it speaks only
// for the DeviceID its first UpdateDeviceInfo bound it to.
class ClientConnection : public std::enable_shared_from_this<ClientConnection>
{
public:
    static constexpr size_t kSendRingCapacity = 100;
    // A few meter messages of a usual session. While the network takes the data as fast as it
    // comes nothing waits in the socket; only a stalled or slow path fills it, and every byte
    // there goes out however old it is by then.
    static constexpr int kUnsentBytesLimit = 8192;
    static constexpr int kQueueShare = 16;
    static constexpr std::chrono::seconds kMessageTimeLimit{5};

    ClientConnection(asio::ip::tcp::socket socket, ClientNotificationHandler* handler,
                     asio::io_context& ioContext, CommandFactory* factory, QVRCommandQueue* queue,
                     std::shared_ptr<const std::vector<bool>> handledCommands = nullptr);
    ~ClientConnection();

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void start();
    // Posts the message to the network thread; a full ring drops it for this peer only.
    void send(std::shared_ptr<Command> command);
    void send(SharedWireMessage message);
    DeviceID getPeerDeviceID();
    // Whether the peer has announced a DeviceID; any thread, no lock.
    bool hasAnnounced() const { return announced_.load(std::memory_order_relaxed); }
    // Detaches from the server and closes the socket. Network thread.
    void stop();
    // Sends the message and closes the connection unless the peer sends something within the
    // answer time; while one probe waits, further ones are not sent. Any thread.
    void probe(SharedWireMessage message, std::chrono::milliseconds answerTime);

private:
    friend class Server;

    void do_read_header();
    void onReadable(const asio::error_code& ec);
    void onHeader(const asio::error_code& ec);
    void do_read_body();
    void onBody(const asio::error_code& ec);
    // The next message, or none until the owner has handled one of this peer's commands.
    void readNextOrWait();
    void resumeReading();
    void armMessageDeadline();
    void onMessageDeadline(const asio::error_code& ec, uint64_t serial);
    void startProbe(SharedWireMessage message, std::chrono::milliseconds answerTime);
    void onProbeDeadline(const asio::error_code& ec, uint64_t serial);
    // Whether the command is for the owner's queue; traces why not.
    bool admit(const Command& command);
    bool dropNotice(uint64_t& counter);
    void queueForWriting(SharedWireMessage message);
    // Moves what waits aside into the ring, oldest first, while there is room; whether none
    // is left aside.
    bool moveAsideIntoRing();
    void putAside(SharedWireMessage message);
    void do_write();
    void onWritten(const asio::error_code& ec);
    void reportError();
    void detach();
    // Closes the socket; the pending read then reports the connection to its server.
    // Network thread.
    void close();
    // From now on the commands it queued are dropped unhandled (see QueueShare).
    void markGone() { queued_->gone.store(true, std::memory_order_release); }

    ClientNotificationHandler* handler_;
    asio::io_context& io_context_;
    asio::ip::tcp::socket socket_;
    CommandFactory* factory_;
    QVRCommandQueue* queue_;
    std::shared_ptr<const std::vector<bool>> handledCommands_;
    DeviceID peerDeviceID_;
    std::atomic<bool> announced_{false};
    // Taken when the peer begins its first message: a peer that never sends holds none.
    std::unique_ptr<std::array<char, PROTOCOL_MAX_COMMAND_SIZE>> readBuffer_;
    Command header_;
    MpmcQueue<SharedWireMessage> sendQueue_{kSendRingCapacity};
    std::mutex mutex_;
    // This connection's commands now in the owner's receive queue, and whether it has gone.
    QueueShare::Counter queued_ = std::make_shared<QueueShare::Sender>();

    // Network thread only.
    SharedWireMessage writing_;
    // Lasting messages a full ring had no room for, the latest of each kind, in the order sent.
    std::vector<SharedWireMessage> aside_;
    uint64_t putAside_ = 0;
    bool writeFailed_ = false;
    asio::steady_timer messageDeadline_;
    uint64_t messageSerial_ = 0;
    asio::steady_timer probeDeadline_;
    uint64_t probeSerial_ = 0;
    bool probing_ = false;
    uint64_t overShare_ = 0;
    uint64_t notHandled_ = 0;
    uint64_t refused_ = 0;
    uint64_t staleDropped_ = 0;
};
} // namespace qvr
