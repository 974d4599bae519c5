#pragma once

#include <array>
#include <atomic>
#include <functional>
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

// How a connection tells its server that its reading or writing failed.
class ClientNotificationHandler
{
public:
    virtual ~ClientNotificationHandler() = default;
    virtual void handleError(ClientConnection* connection) = 0;
};

// Asynchronous TCP server: listens on one endpoint, accepts any number of peers, queues what
// they send into the owner's receive queue and hands each sent command to every peer's own
// send ring. All socket work runs on the owner's io_context thread.
class Server : public ClientNotificationHandler
{
public:
    // Opens, binds and listens (port 0: the system chooses); throws std::system_error naming
    // the failed step. The io_context must be run by the owner's network thread.
    Server(asio::io_context& ioContext, const asio::ip::tcp::endpoint& endpoint, CommandFactory* factory,
           QVRCommandQueue* queue);
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The bound port; throws std::system_error when the socket cannot report it.
    unsigned short getPort();

    // Hands the command to every connection; never waits for the network. Any thread.
    void send(std::shared_ptr<Command> command);

    std::vector<std::shared_ptr<ClientConnection>> getConnectedClients();
    bool hasClients() const { return hasClients_.load(); }

    // Closes every connection and the acceptor; returns after at least 250 ms, once the
    // acceptor is closed. Called once by the owner before it deletes the server.
    void stop();

    void handleError(ClientConnection* connection) override;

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
    void runOnNetworkThread(const std::function<void()>& step);

    std::mutex mutex_;
    std::vector<std::shared_ptr<ClientConnection>> clients_;
    std::atomic<bool> hasClients_{false};
    asio::io_context& io_context_;
    CommandFactory* factory_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    QVRCommandQueue* queue_;

    // Connections already removed from clients_ whose other chain may still report; stop()
    // detaches them too, so no report reaches a deleted server.
    std::vector<std::weak_ptr<ClientConnection>> removedClients_;
    std::shared_ptr<Life> life_;
};

// One accepted peer: reads framed commands into the server's receive queue and writes the
// commands handed to it, one at a time, from its own ring of 100.
class ClientConnection : public std::enable_shared_from_this<ClientConnection>
{
public:
    static constexpr size_t kSendRingCapacity = 100;

    ClientConnection(asio::ip::tcp::socket socket, ClientNotificationHandler* handler,
                     asio::io_context& ioContext, CommandFactory* factory, QVRCommandQueue* queue);
    ~ClientConnection();

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void start();
    // Posts the command to the network thread; a full ring drops it for this peer only.
    void send(std::shared_ptr<Command> command);
    DeviceID getPeerDeviceID();
    // Detaches from the server and closes the socket. Network thread.
    void stop();

private:
    friend class Server;

    void do_read_header();
    void onHeader(const asio::error_code& ec);
    void do_read_body();
    void onBody(const asio::error_code& ec);
    void recordPeerIdentity(const Command& command);
    void queueForWriting(std::shared_ptr<Command> command);
    void do_write();
    void onWritten(const asio::error_code& ec);
    void reportError();
    void detach();

    ClientNotificationHandler* handler_;
    asio::io_context& io_context_;
    asio::ip::tcp::socket socket_;
    CommandFactory* factory_;
    QVRCommandQueue* queue_;
    DeviceID peerDeviceID_;
    std::array<char, PROTOCOL_MAX_COMMAND_SIZE> readBuffer_{};
    std::array<char, PROTOCOL_MAX_COMMAND_SIZE> writeBuffer_{};
    Command header_;
    MpmcQueue<std::shared_ptr<Command>> sendQueue_{kSendRingCapacity};
    std::mutex mutex_;

    // Network thread only.
    bool writing_ = false;
    bool writeFailed_ = false;
};
} // namespace qvr
