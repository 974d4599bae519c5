#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "foundation/Command.h"
#include "foundation/CommandFactory.h"
#include "foundation/MeterDataPool.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"

namespace qvr
{
// Asynchronous TCP client of one peer speaking the framed command protocol. Every socket
// operation runs on the owner's io_context thread; send() and close() only post there.
// Always owned through std::make_shared: each pending operation keeps the client alive.
class Client : public std::enable_shared_from_this<Client>
{
public:
    // Told about the connection's fate, on the I/O thread.
    class ErrorHandler
    {
    public:
        virtual ~ErrorHandler() = default;
        virtual void notifiy_disconnected(Client* client) = 0;
        virtual void notifiy_connected(Client* client) = 0;
    };

    static constexpr size_t kHeaderSize = PROTOCOL_HEADER_SIZE;
    static constexpr size_t kMaxMessageSize = PROTOCOL_MAX_COMMAND_SIZE;
    static constexpr size_t kMaxBodySize = PROTOCOL_MAX_BODY_SIZE;
    // Eight largest messages: a stream of full meter messages costs one read for about four
    // of them (each read is a system call and a window update that the sending side handles
    // too), and the message begun always fits from where it starts.
    static constexpr size_t kReceiveBufferSize = 8 * kMaxMessageSize;
    // What one peer can make this side hold. Commands it sent that wait in the owner's queue:
    // beyond kQueueShare its further commands are dropped (counted), so a flood leaves the
    // queue's room to the other peers (a whole hand-shake of 256 instances, one colour each,
    // still fits). Commands waiting to be written to it: a peer that lets kMaxQueuedWrites
    // pile up does not read, and its connection is ended (the bound leaves room for a bridge's
    // zoom answers, one per plug-in of its configuration, to a burst of requests).
    static constexpr int kQueueShare = 384;
    static constexpr size_t kMaxQueuedWrites = 32768;
    // A command the owner's queue has no room for (many peers' hand-shakes at once hold more
    // than it does) is not lost: the connection stops reading, so TCP holds its peer back,
    // and tries the command again after this, until the owner has handled enough.
    static constexpr std::chrono::milliseconds kQueueRoomRetry{2};

    // localEndpoint 0.0.0.0 (any port) leaves the socket unbound.
    Client(asio::io_context& ioContext, CommandFactory& factory, QVRCommandQueue& queue,
           ErrorHandler* errorHandler, const asio::ip::tcp::endpoint& localEndpoint,
           const DeviceID& deviceID);
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts connecting to the first reachable endpoint, in order. False when nothing was
    // started (empty list, or the local endpoint could not be bound); no notification then.
    bool connect(std::vector<asio::ip::tcp::endpoint> iDestinationEndpoints);
    // True once an endpoint refused the connection: the peer's host answered, and nothing
    // listens there. A connect that ended otherwise (no answer, no route) may be the network.
    // Any thread; set before the end is reported.
    bool connectRefused() const { return connectRefused_.load(std::memory_order_acquire); }

    // Takes ownership; the command is written after all earlier ones and deleted after its
    // write. Any thread.
    void send(Command* command);

    // Cancels everything and closes the socket on the I/O thread. Any thread.
    void close();

    // The peer's address of the standing connection (empty when there is none). I/O thread,
    // e.g. in notifiy_connected.
    std::string connectedAddress() const;

    // Meter messages received while every pooled message was still out (the message thread
    // had not handed them back): dropped, the connection kept. Any thread.
    uint64_t droppedMeterDataCount() const { return droppedMeterData_.load(); }
    // The pool received meter messages are taken from (see MeterDataPool).
    const MeterDataPool& meterDataPool() const { return *meterDataPool_; }
    // Commands dropped because the peer held its whole share of the owner's queue. Any thread.
    uint64_t droppedOverShareCount() const { return droppedOverShare_.load(); }
    // Commands to send that were dropped: the peer did not read (its connection was ended
    // then) or the connection was gone. Any thread.
    uint64_t droppedWritesCount() const { return droppedWrites_.load(); }
    // When the peer's bytes last arrived (steady-clock nanoseconds; the connect counts as
    // arrival; 0 before it): how long a connection has been silent, for its owner's watch
    // over links that stay up but carry nothing. Any thread.
    int64_t lastReceivedNs() const { return lastReceivedNs_.load(std::memory_order_relaxed); }

    // Carried for the owner; the client never reads them.
    DeviceID deviceID;
    std::string deviceName;
    std::map<PluginID, std::string> pluginNames;

private:
    enum class State
    {
        Created,
        Connecting,
        Connected,
        Disconnected
    };

    bool isBound() const;
    bool openAndBind(asio::error_code& ec);
    void do_connect(std::vector<asio::ip::tcp::endpoint> endpoints);
    void onBoundConnect(const asio::error_code& ec, std::vector<asio::ip::tcp::endpoint> additionalEndpoints);
    void onConnected();
    void do_read();
    void onRead(const asio::error_code& ec, size_t bytes);
    enum class Framing
    {
        readOn,
        waitForRoom, // a command waits for room in the owner's queue
        ended
    };
    // Hands on every whole message in the receive buffer, then reads on or waits for room.
    void handOnAndReadOn();
    Framing frameMessages();
    void handleMessage(const char* message, size_t size);
    void waitForQueueRoom();
    void retryWaitingCommand();
    void receiveMeterData(const char* message, size_t size);
    void queueForWriting(std::unique_ptr<Command> command);
    void do_write();
    void onWritten(const asio::error_code& ec);
    void handleClose();
    void failConnection(const char* errorFormat, const char* catchMessage, const asio::error_code& ec);
    void shutdownAndClose(const char* errorFormat, const char* catchMessage);
    void noteConnectError(const asio::error_code& ec);
    void notifyConnected();
    void notifyDisconnected();

    asio::io_context& io_context_;
    asio::ip::tcp::socket socket_;
    // Received bytes not handled yet lie in [rxBegin_, rxEnd_): a read takes whatever has
    // arrived (often several messages), and the messages are framed from here.
    std::array<char, kReceiveBufferSize> readBuffer_{};
    size_t rxBegin_ = 0;
    size_t rxEnd_ = 0;
    std::array<char, kMaxMessageSize> writeBuffer_{};
    Command header_;
    std::deque<Command*> writeQueue_;
    CommandFactory& factory_;
    QVRCommandQueue& queue_;
    asio::ip::tcp::endpoint localEndpoint_;
    std::vector<ErrorHandler*> errorHandlers_;
    std::shared_ptr<MeterDataPool> meterDataPool_;
    std::atomic<uint64_t> droppedMeterData_{0};
    QueueShare::Counter queued_ = std::make_shared<QueueShare::Sender>();
    std::atomic<uint64_t> droppedOverShare_{0};
    std::atomic<uint64_t> droppedWrites_{0};
    std::atomic<int64_t> lastReceivedNs_{0};
    std::atomic<bool> connectRefused_{false};
    // The command the full queue refused, handed on before any later one; while it waits
    // nothing is read.
    ReceivedCommand waiting_;
    asio::steady_timer queueRoomTimer_;

    // I/O thread only (connect() sets them before any operation is outstanding).
    State state_ = State::Created;
    bool writing_ = false;
    bool closeRequested_ = false;
    bool disconnectReported_ = false;
};
} // namespace qvr
