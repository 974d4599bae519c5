#pragma once

// Raw TCP on loopback for tests that speak the wire format byte by byte: a listener that
// accepts one peer at a time, a client peer that connects, sends arbitrary bytes, holds the
// connection without reading and reads what comes, and the 44-byte framing written out by
// hand. Every wait has a time limit, so a fault fails the test instead of hanging it.
// The client peer can also read on a thread of its own, framing messages and keeping their
// arrival times, so a test can ask how steady a stream was.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace testing_support
{
using tcp = asio::ip::tcp;

constexpr size_t kWireHeaderSize = 44;

// The whole message of a header with the given id and announced body size, and the body
// (which may be shorter or longer than announced: a truncated or overlong message).
std::vector<char> framedMessage(unsigned short id, uint16_t announcedBodySize, const std::vector<char>& body,
                                uint16_t version = 0);

// A bare header with this id and a body size of 0, nothing else.
inline std::vector<char> headerOnly(unsigned short id) { return framedMessage(id, 0, {}); }

// An endpoint on loopback that refuses connections: bound once, then closed.
tcp::endpoint refusingEndpoint();

bool sendAll(tcp::socket& socket, const std::vector<char>& bytes,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

enum class ReadResult
{
    Complete,
    EndOfFile,
    Error,
    TimedOut
};

ReadResult readExactly(tcp::socket& socket, char* data, size_t size,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// One framed message from the peer's side: the body after a 44-byte header.
struct ReceivedMessage
{
    unsigned short id = 0;
    std::vector<char> body;
};

ReadResult readMessage(tcp::socket& socket, ReceivedMessage& out,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A blocking loopback listener (port chosen by the system).
class RawListener
{
public:
    RawListener();
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    asio::io_context& io() { return io_; }

    // An accepted, non-blocking socket, or a closed one when nobody connected in time.
    tcp::socket accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

// A hostile or plain raw client: connects to a server, sends whatever bytes the test gives,
// holds the connection open without reading for as long as the test likes, and reads, either
// when the test asks or on its own reading thread (startReading()).
class RawTcpPeer
{
public:
    using Clock = std::chrono::steady_clock;
    // Called on the reading thread with each whole message (header at 0).
    using MessageHook = std::function<void(uint16_t id, const char* data, size_t size)>;

    // receiveBuffer > 0 shrinks the socket's receive buffer, so that a peer that does not
    // read fills the server's side quickly.
    explicit RawTcpPeer(int receiveBuffer = 0) : receiveBuffer_(receiveBuffer) {}
    ~RawTcpPeer() { close(); }
    RawTcpPeer(const RawTcpPeer&) = delete;
    RawTcpPeer& operator=(const RawTcpPeer&) = delete;

    bool connect(uint16_t port, const std::string& address = "127.0.0.1");
    bool isOpen() const { return socket_.is_open(); }

    // False when the bytes could not all go out in time (the server stopped reading or
    // dropped the connection). Safe from several threads (the reading thread's hook too).
    bool send(const std::vector<char>& bytes,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        return send(std::vector<char>(bytes.begin(), bytes.end()), timeout);
    }
    // A command as the protocol writes it (any class with write() and messageSize(), so
    // that this header needs nothing of the protocol library).
    template <typename CommandType, typename = decltype(std::declval<const CommandType&>().messageSize())>
    bool send(const CommandType& command, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        std::vector<char> bytes(kLargestMessage, 0);
        if (!command.write(bytes.data(), static_cast<unsigned>(bytes.size())))
            return false;
        bytes.resize(command.messageSize());
        return send(bytes, timeout);
    }

    // Reads on a thread of its own from here on: each whole message is timed and handed to
    // the hook. read(), readMessage() and waitForClose() are not for a peer that does this.
    void startReading(MessageHook hook = {});
    // Arrival times of the messages with this id so far (reading thread only).
    std::vector<Clock::time_point> arrivals(uint16_t id) const;
    size_t count(uint16_t id) const { return arrivals(id).size(); }
    // The longest time without a message of this id between from and to (each end counts as
    // an arrival); the whole span when none arrived.
    Clock::duration longestGap(uint16_t id, Clock::time_point from, Clock::time_point to) const;
    // Set once the reading thread saw the server close or reset the connection.
    bool closedByServer() const { return closedByServer_.load(); }

    // Ends both directions without closing the socket: a send blocked on another thread
    // fails at once and the reading thread stops. close() still follows.
    void shutdown();

    // Up to size bytes that arrive within the timeout (fewer when the peer closed or time ran out).
    std::vector<char> read(size_t size, std::chrono::milliseconds timeout);
    ReadResult readMessage(ReceivedMessage& out,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Reads and throws away whatever comes until the server closes the connection; true
    // when it did within the timeout.
    bool waitForClose(std::chrono::milliseconds timeout);

    // An orderly close (FIN), or an abortive one (RST) with reset.
    void close(bool reset = false);

    tcp::socket& socket() { return socket_; }

private:
    void readLoop();

    // The largest message the wire format can frame (the body size is 16 bits).
    static constexpr size_t kLargestMessage = kWireHeaderSize + 65535;

    asio::io_context io_;
    tcp::socket socket_{io_};
    int receiveBuffer_ = 0;
    std::mutex writeMutex_;

    MessageHook hook_;
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
    std::atomic<bool> closedByServer_{false};
    mutable std::mutex arrivalsMutex_;
    std::vector<std::pair<uint16_t, Clock::time_point>> arrivals_;
};
} // namespace testing_support
